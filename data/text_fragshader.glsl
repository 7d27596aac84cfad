#version 330

// The atlas coverage, in the red channel, scales the colour's alpha.
in vec2 uv;
in vec4 tint;

uniform sampler2D atlas;

out vec4 color;

void main()
{
	color = vec4(tint.rgb, tint.a * texture(atlas, uv).r);
}
