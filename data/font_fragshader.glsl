#version 330

// Text in one colour, white unless the renderer sets another; the atlas
// coverage, in the red channel, scales its alpha.
in vec2 uv;

uniform sampler2D atlas;
uniform vec4 text_color = vec4(1.0);

out vec4 color;

void main()
{
	color = vec4(text_color.rgb, text_color.a * texture(atlas, uv).r);
}
