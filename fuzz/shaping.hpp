// What both fuzz targets draw through a font handle: strings mixing
// scripts and directions, measured, queued and flushed. Any failure but
// a font HarfBuzz and the checks refuse ends the run.
#pragma once

#include <atlastext/atlastext.h>

#include <cstdio>
#include <cstdlib>

static void shaping_draw(ren_font *f, const char *utf8, float x, float y, const ren_style *s)
{
	ren_extent e;
	if (ren_measure(f, utf8, s, &e) != 0 || ren_draw(f, utf8, x, y, s) != 0) {
		fprintf(stderr, "measure or draw failed: %s\n", ren_strerror());
		abort();
	}
	if (e.lines < 1 || !(e.advance >= 0) || e.ink.w < 0 || e.ink.h < 0)
		abort();
}

static void shaping_flush(ren_renderer *r)
{
	if (ren_flush(r) != 0) {
		fprintf(stderr, "flush failed: %s\n", ren_strerror());
		abort();
	}
}
