#version 330

// The font handles' text: pixel positions, origin at the viewport's
// top-left and y down, to clip space; atlas texels passed on as they are;
// a colour per vertex, the same at a quad's four corners.

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texel;
layout(location = 2) in vec4 color;

uniform vec2 viewsize;

out vec2 uv;
flat out vec4 tint;

void main()
{
	vec2 ndc = pos / viewsize * 2.0 - 1.0;
	gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
	uv = texel;
	tint = color;
}
