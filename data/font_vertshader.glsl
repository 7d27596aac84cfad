#version 330

// Pixel positions, origin at the viewport's top-left and y down, to clip
// space; atlas texels to texture coordinates.
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texel;

uniform ivec2 viewsize;
uniform sampler2D atlas;

out vec2 uv;

void main()
{
	vec2 ndc = pos / vec2(viewsize) * 2.0 - 1.0;
	gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
	uv = texel / vec2(textureSize(atlas, 0));
}
