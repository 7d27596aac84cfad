#version 330

// The atlas coverage, in the red channel, scales the colour's alpha. A
// quad lies on whole pixels and covers its glyph's texels one to one, so
// each fragment reads the texel under it, unfiltered: what linear
// filtering gives at texel centres, with less for the GL to compile. A
// quad whose texels lie past any atlas (ATLAS_SOLID, 0xFFFF; an atlas is
// at most 4,096 texels wide) is solid: a decoration's stroke.
in vec2 uv;
flat in vec4 tint;

uniform sampler2D atlas;

out vec4 color;

void main()
{
	float cover = uv.x > 32767.0 ? 1.0 : texelFetch(atlas, ivec2(uv), 0).r;
	color = vec4(tint.rgb, tint.a * cover);
}
