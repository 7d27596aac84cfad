#version 330

// White text; the atlas coverage, in the red channel, is its alpha.
in vec2 uv;

uniform sampler2D atlas;

out vec4 color;

void main()
{
	color = vec4(1.0, 1.0, 1.0, texture(atlas, uv).r);
}
