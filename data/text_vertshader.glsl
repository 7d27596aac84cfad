#version 330

// The font handles' text: pixel positions, origin at the viewport's
// top-left and y down, to clip space; atlas texels to texture coordinates;
// a colour per vertex.
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texel;
layout(location = 2) in vec4 color;

uniform vec2 viewsize;
uniform sampler2D atlas;

out vec2 uv;
out vec4 tint;

void main()
{
	vec2 ndc = pos / viewsize * 2.0 - 1.0;
	gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
	uv = texel / vec2(textureSize(atlas, 0));
	tint = color;
}
