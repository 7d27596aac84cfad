// flush: the font handles' GL side. A renderer's shader program, vertex
// array and buffers; at the flush each font's atlas rows written since
// the last upload go to its texture and its queued quads are drawn in one
// call (one per overflow segment, its glyphs first written again where
// they sat), the host's GL state saved once, set out of the way and put
// back.
#pragma once

struct ren_renderer;
struct ren_font;

// The program, vertex array and buffers of a renderer, made with the
// host's state saved and set aside: 0, or -1 with the code set.
int flush_make_objects(ren_renderer *r);

// Deletes what flush_make_objects made; names never made are skipped.
void flush_delete_objects(ren_renderer *r);

// Deletes the font's atlas texture, if it has one.
void flush_delete_texture(ren_font *f);

// Deletes the textures of fonts closed outside the renderer's context.
void flush_delete_dead_textures(ren_renderer *r);
