/* atlastext: draws UTF-8 text on the GPU from atlases of rasterised
 * glyphs, in an OpenGL context the caller owns. The library's whole public
 * interface, for C (C99) and C++.
 *
 * Fonts a host opens and draws side by side: a renderer per GL context,
 * any number of fonts at any pixel size, a colour and clip box per draw,
 * everything queued drawn in one flush:
 *
 *     ren_renderer *r = ren_renderer_create();       // in the current context
 *     ren_font *title = ren_font_open(r, "DejaVuSans.ttf", 32);
 *     ren_style s = {.color = {255, 200, 40, 255}};  // other fields 0: defaults
 *     ren_draw(title, "Hello", 20, 20, &s);          // queued, no GL call
 *     ren_flush(r);                                  // drawn, GL state kept
 *     ren_renderer_destroy(r);                       // its fonts too
 *
 * Threading: a renderer and its fonts are used from one thread at a time,
 * with the renderer's context current. Failures return null or -1 with the
 * reason in ren_strerror() (kept per thread), and errno where a system call
 * failed. No function prints, writes a file or ends the process, but an
 * allocation the library cannot make still ends it.
 *
 * The host entry of 0.1.0 (ren_options, ren_init_host, ren_render_text):
 * one renderer per process with one font at one size and colour, drawn at
 * once. ren_init is the atlastext program's own start-up: it makes a
 * context on an SDL2 window, reads "./monospace.ttf" (at 12 pixels) and
 * the shader sources "./font_vertshader.glsl" and "./font_fragshader.glsl"
 * from the working directory (the installed package keeps the shaders in
 * share/atlastext/), writes the atlas as "./atlas.png" whenever drawing
 * adds a glyph, prints a trace line per glyph drawn, and ends the process
 * when an input file is missing. It is defined in libatlastext_sdl.a
 * (CMake: atlastext::sdl; pkg-config: atlastext-sdl), which links SDL2;
 * everything else is in libatlastext.a (atlastext::atlastext), which needs
 * no SDL. */
#ifndef ATLASTEXT_H
#define ATLASTEXT_H

#include <atlastext/version.h>

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
/* Default member values C++ sees; C takes ren_options_default(). */
#define REN_DEFAULT(...) = __VA_ARGS__
#else
#define REN_DEFAULT(...)
#endif

struct SDL_Window;

// The renderer's failure codes with their messages, in code order: the
// enumeration and the library's message table are both made from this
// one list.
#define REN_ERRORS(X)                                                 \
	X(REN_SUCCESS, "Success")                                         \
	X(REN_ERRNO, "Look at errno")                                     \
	X(REN_INVAL, "Invalid or NULL arguments")                         \
	X(REN_VERTEX, "Failed to create opengl vertex shader")            \
	X(REN_FRAGMENT, "Failed to create opengl fragment shader")        \
	X(REN_PROGRAM, "Failed to create opengl program")                 \
	X(REN_COMPILE, "Failed to compile shaders")                       \
	X(REN_LINK, "Failed to link shaders")                             \
	X(REN_TEXTURE, "Failed to create texture")                        \
	X(REN_CONTEXT, "Failed to create SDL OpenGL context")             \
	X(REN_GLEW, "GLEW Error")                                         \
	X(REN_FONT, "Font Error")                                         \
	X(REN_BUFFER, "Failed to create opengl buffer")                   \
	X(REN_UNIFORM, "Failed to get uniform location")                  \
	/* codes the host entry added; the ones above keep their numbers */ \
	X(REN_NOT_STARTED, "Renderer not started")                        \
	X(REN_STARTED, "Renderer already started")                        \
	X(REN_FONT_FILE, "Cannot read font file")                         \
	X(REN_GL, "OpenGL error")                                         \
	X(REN_GL_VERSION, "OpenGL 3.3 or later needed")                  \
	X(REN_NO_CONTEXT, "No current OpenGL context")                    \
	X(REN_FONT_SIZE, "Pixel size too large for this font")            \
	X(REN_WRONG_CONTEXT, "Not the renderer's OpenGL context")

#define REN_ERR_CODE(code, message) code,
enum REN_ERR { REN_ERRORS(REN_ERR_CODE) REN_ERR_COUNT };
#undef REN_ERR_CODE
typedef enum REN_ERR REN_ERR;

// The message of each code, indexed by code.
extern const char *const ren_err_msg[REN_ERR_COUNT];

// The message of the last failure on this thread; "Success" before any. A
// later success leaves it as it was, as errno is left.
const char *ren_strerror(void);

// Fonts a host opens and draws side by side

typedef struct ren_renderer ren_renderer; // the text renderer of one GL context
typedef struct ren_font ren_font;         // one font face at one size

typedef struct ren_color {
	uint8_t r, g, b, a; // not premultiplied
} ren_color;

typedef struct ren_rect {
	int x, y, w, h; // pixels from the viewport's top-left, y down
} ren_rect;

// How a draw sets its text. Every field but the colour means its default
// when zero, so a record zeroed and given a colour keeps the defaults as
// fields are added.
//
// A paragraph's base direction is its first strong character's
// (REN_DIR_AUTO; left to right with none) or the one direction names; its
// lines run from that edge. Alignment puts each line's left edge, middle
// or right edge at the box's (x to x + wrap_width) or, with no wrap
// width, at x; REN_ALIGN_START and _END are the paragraph's start and end
// edges: left and right in a left-to-right paragraph, right and left in a
// right-to-left one. REN_ELLIPSIS with a wrap width sets each paragraph
// in one line, and cuts one wider than the width at the last grapheme
// boundary that leaves room for an ellipsis (U+2026 of the font or its
// first fallback with it, else "...") at its end edge (the left in a
// right-to-left paragraph), dropping a space before it; the measure and
// the queries take the cut line. Without a wrap width it changes nothing.
enum { REN_ALIGN_LEFT, REN_ALIGN_CENTER, REN_ALIGN_RIGHT, REN_ALIGN_START, REN_ALIGN_END };
enum { REN_VALIGN_TOP, REN_VALIGN_BASELINE, REN_VALIGN_MIDDLE, REN_VALIGN_BOTTOM };
enum { REN_DIR_AUTO, REN_DIR_LTR, REN_DIR_RTL };
enum {
	REN_NO_LIGATURES = 1u << 0,
	REN_NO_KERNING = 1u << 1,
	REN_PIXEL_SNAP = 1u << 2,
	REN_UNDERLINE = 1u << 3,
	REN_STRIKETHROUGH = 1u << 4,
	REN_ELLIPSIS = 1u << 5
};

typedef struct ren_style {
	ren_color color;      // the text's colour
	const ren_rect *clip; // null: no clip; a box with a negative side is refused
	float wrap_width;     // 0: no wrapping; else lines broken to fit it
	int align;            // REN_ALIGN_LEFT (0), _CENTER, _RIGHT, _START, _END (the paragraph's edges)
	int valign;           // REN_VALIGN_TOP (0), REN_VALIGN_BASELINE, REN_VALIGN_MIDDLE, REN_VALIGN_BOTTOM
	unsigned flags;       // REN_NO_LIGATURES, _NO_KERNING, _PIXEL_SNAP, _UNDERLINE, _STRIKETHROUGH, _ELLIPSIS
	const char *language; // a BCP 47 tag; null: from the text
	int direction;        // a paragraph's base direction: REN_DIR_AUTO (0: its first strong character), _LTR, _RTL
} ren_style;

// A text as a draw would set it.
typedef struct ren_extent {
	float advance; // the pen's run of the longest line, in pixels
	int lines;     // line count, 1 for a string without line breaks
	float height;  // lines x line height
	ren_rect ink;  // the box of every inked pixel, relative to the pen's start; empty for no ink
} ren_extent;

// A font's vertical metrics in pixels at its size: its line's ascender,
// descender (negative) and line gap, and ascent - descent + line gap; then
// its size both ways. The line's are the OS/2 table's typographic ones
// where the font sets USE_TYPO_METRICS (as FreeType and browsers take
// them), else hhea's; the span that pixel sizes measure is hhea's for
// every font.
typedef struct ren_metrics {
	float ascent, descent, line_gap, line_height;
	float em_size;    // pixels per em: open a fallback at this em to match the font's size
	float pixel_size; // the hhea ascender-to-descender span
} ren_metrics;

// A renderer in the current GL context (3.3 or later, core or
// compatibility profile, made current through EGL or GLX), or null:
// REN_GLEW (no context current, or none EGL or GLX names, whose GL entry
// points cannot be found), REN_GL_VERSION, REN_COMPILE and the other
// object codes. It makes its shader program and vertex buffers; the
// host's GL state is left as found. It keeps to that context: with
// another current, or none, it makes no GL call.
ren_renderer *ren_renderer_create(void);

// Releases the renderer and its fonts, and with its context current their
// GL objects. With another context current, or none, it frees its memory,
// makes no GL call and sets REN_WRONG_CONTEXT or REN_NO_CONTEXT: its
// objects go with its context. Null is ignored.
void ren_renderer_destroy(ren_renderer *r);

// The most texel bytes one font's atlas may hold, for fonts opened after:
// 16 MiB by default, at least 64 KiB. 0, or -1 (REN_INVAL).
int ren_renderer_set_atlas_limit(ren_renderer *r, size_t bytes);

// The most bytes of layouts one font keeps for drawing and measuring the
// same text in the same style again, and of the words it shaped for
// setting them in any text (a fifth of the limit, 1 MiB at most), for
// fonts opened after: 5 MiB by default (a 100 KB paragraph of prose fits).
// Past it the least recently used are forgotten; a layout larger than the
// layouts' part is laid out and not kept; 0 keeps none. 0, or -1
// (REN_INVAL).
int ren_renderer_set_layout_limit(ren_renderer *r, size_t bytes);

// The font at path (TrueType, OpenType, or a collection's first face) at
// pixel_size pixels from its hhea ascender to its descender (1 to 256),
// or null: REN_INVAL, REN_FONT_FILE (errno says why), REN_FONT (not a font
// it can use; errno EINVAL), REN_FONT_SIZE (errno ERANGE: a size past 256,
// or one at which the font's glyph box passes 2,048 pixels or no longer
// fits the renderer's atlas limit: at 64 KiB, DejaVu Sans from 105 pixels,
// Noto Sans CJK from 94). A face the renderer has open already is not read
// or checked again.
ren_font *ren_font_open(ren_renderer *r, const char *path, int pixel_size);

// ren_font_open for a font file in memory, which is copied.
ren_font *ren_font_open_memory(ren_renderer *r, const void *data, size_t size, int pixel_size);

// A font to open: a file or one in memory, a face of it, a size. Every
// field zero means its default.
typedef struct ren_font_desc {
	const char *path;       // a file; or
	const void *data;       // a font in memory (copied),
	size_t size;            // of size bytes
	int face_index;         // a collection's face, 0: the first
	float em_size;          // pixels per em: CSS's font-size, FreeType's pixel size; or
	float pixel_size;       // the hhea ascender-to-descender span, as ren_font_open
	const char *variations; // for variable fonts, not yet taken: null
	unsigned palette;       // for colour fonts, not yet taken: 0
} ren_font_desc;

// The font d describes, or null: REN_INVAL (a null argument; neither or
// both of path and data; neither or both sizes; a size below 1, past 256
// or not finite; a negative face index; variations or a palette given),
// REN_FONT_FILE (errno says why), REN_FONT (errno ENOENT: a face index past
// the file's faces, of which a single font has one; EINVAL: not a font it
// can use), REN_FONT_SIZE (errno ERANGE: a size whose glyph box or atlas
// shelf the renderer's atlas limit or the GL cannot hold, as
// ren_font_open). A collection's faces are fonts of their own:
// NotoSansCJK-Regular.ttc holds Japanese (0), Korean (1), Simplified
// Chinese (2), Traditional Chinese (3) and Hong Kong (4) faces, then a
// monospaced one of each (5 to 9), which draw shared ideographs each in
// its own forms. A renderer reads a file once and checks each face of it once,
// however many sizes of it are open. A fallback opened at its primary's
// em_size (ren_font_metrics) is set at the same size as the text around
// it; at the same pixel size, one with a taller span is smaller.
ren_font *ren_font_open_desc(ren_renderer *r, const ren_font_desc *d);

// Releases the font; text it queued and did not flush is dropped, with
// what other fonts queued through it as their fallback. Its
// texture goes now with the renderer's context current, or else at the
// renderer's next flush or destroy in its context. Null is ignored.
void ren_font_close(ren_font *f);

// The font's pixel size, its hhea span rounded to a whole pixel; 0 for
// null.
int ren_font_pixel_size(const ren_font *f);

// Queues utf8 for the next ren_flush, making no GL call. The text is shaped
// by HarfBuzz (kerning, ligatures, marks, contextual forms) in runs of one
// script, direction (the Unicode bidirectional algorithm) and font (f, or
// its first fallback with the character), set in lines: U+000A, CR LF, CR,
// U+2028 and U+2029 end a line, a tab goes to the next stop of four spaces,
// other control characters draw nothing, and with a wrap width lines break
// at the Unicode line-breaking algorithm's opportunities. (x, y) is the
// left of the first line and its top, in pixels from the viewport's
// top-left, y down (the style's alignment moves both): the baseline lies
// the font's ascender (its ren_metrics') below y, each next line one line
// height lower. The pen is accumulated in fractions of a pixel, and each
// glyph is drawn at its pen's x to a quarter of a pixel: rasterised at the
// quarter its pen falls on (four variants of a glyph at most), the baseline
// on a whole pixel. REN_PIXEL_SNAP places each glyph at its pen rounded to
// the nearest pixel instead (grids, pixel fonts). REN_UNDERLINE and
// REN_STRIKETHROUGH draw a solid stroke in the text's colour across each
// line's run, at the place and thickness the font gives (post's underline,
// OS/2's strikeout: the stroke's top; em/14 thick at a default place where
// the font has zeros), at least a pixel thick, on whole rows from the
// line's baseline; the font's own strokes, not its fallbacks'. A null
// style draws white with no clip. 0, or -1: REN_INVAL (null font or text, a position not
// finite, a style field out of its range: a clip box with a negative side,
// a wrap width negative or not finite, an align, valign or direction not
// one of its constants, a flag not defined above), REN_ERRNO (ENOMEM).
int ren_draw(ren_font *f, const char *utf8, float x, float y, const ren_style *style);

// Measures utf8 exactly as ren_draw with the same style would set it, into
// *out: 0, or -1 (REN_INVAL: a null argument, or a style ren_draw refuses).
// The ink box is that of the pixels a draw at a whole-pixel (x, y) lights,
// its decorations' too (a draw at a fraction of a pixel lights a quarter
// pixel's variants, which may reach a pixel further): glyphs not drawn yet are rasterised to find
// it, within a budget of the measure's own (a draw's), and nothing goes
// into the atlas.
int ren_measure(ren_font *f, const char *utf8, const ren_style *style, ren_extent *out);

// The font's metrics at its size into *out: 0, or -1 (REN_INVAL).
int ren_font_metrics(const ren_font *f, ren_metrics *out);

// Adds fallback to f's fallbacks, tried in the order added for a
// character f lacks, each at its own size: 0, or -1 (REN_INVAL: null, the
// same font, or fonts of two renderers). Closing a fallback takes it off
// the fonts that name it.
int ren_font_add_fallback(ren_font *f, ren_font *fallback);

// Draws everything the renderer's fonts queued, with the viewport and the
// GL state current now, in one draw call an atlas (and one more each time
// a font's batch outgrew its atlas), the host's GL state saved once and
// put back (each draw buffer's blending and each viewport's scissor where
// the GL has them). 0, or -1:
// REN_NO_CONTEXT, REN_WRONG_CONTEXT (another context than the renderer's,
// refused before any GL call), REN_GL (a GL error of its own, or the
// host's transform feedback active: nothing drawn), REN_ERRNO (ENOMEM);
// the queue is emptied either way.
int ren_flush(ren_renderer *r);

// Text a person edits. Offsets are byte offsets into the UTF-8 text, at
// grapheme cluster boundaries (an invalid byte is a cluster of its own);
// positions are pixels from the (x, y) a ren_draw of the same text in the
// same style would take, y down, as that draw sets it. The queries use the
// font's kept layout of the text, or lay it out and keep it as a draw
// would; they make no GL call. A trailing of 0 puts the caret with the
// character after the offset (at a soft wrap, the next line's start), 1
// with the one before it (the previous line's end).

typedef struct ren_hit {
	size_t offset; // the boundary nearest the point
	int line;      // its line, from 0
	int trailing;  // 1: the point lies on the trailing side of its cluster
} ren_hit;

typedef struct ren_caret_info {
	float x, top, bottom; // the caret's x and its line's top and bottom
	int rtl;              // 1: the text there runs right to left
	int split;            // 1: the offset lies between two directions, with a second caret at x2
	float x2;
} ren_caret_info;

typedef struct ren_rectf {
	float x, y, w, h;
} ren_rectf;

enum { REN_BY_GRAPHEME, REN_BY_WORD };

// The text's boundary nearest (x, y) into *out: past a line's end its end,
// above the first line the first, below the last the last. 0, or -1
// (REN_INVAL: a null argument, a point not finite, a style ren_draw
// refuses).
int ren_hit_test(ren_font *f, const char *utf8, const ren_style *s, float x, float y, ren_hit *out);

// The caret at offset, on the side trailing picks, into *out. Inside a
// ligature the caret divides it by the font's ligature carets (GDEF), or
// else evenly by the graphemes it holds. 0, or -1 (REN_INVAL: a null
// argument, an offset past the text or not at a grapheme boundary, a style
// ren_draw refuses).
int ren_caret(ren_font *f, const char *utf8, const ren_style *s, size_t offset, int trailing, ren_caret_info *out);

// The rectangles of the text from start to end (swapped if start is past
// end), line-high, one or more a line, each spanning the carets of its
// visual piece's ends: fills at most max of them and returns how many
// there are, or -1 (REN_INVAL: a null argument, rects null with max above
// 0, max below 0, an offset past the text or not at a grapheme boundary).
int ren_selection(ren_font *f, const char *utf8, const ren_style *s, size_t start, size_t end, ren_rectf *rects, int max);

// The boundary after offset by unit (REN_BY_GRAPHEME, or REN_BY_WORD: the
// next start of a word), offset first taken down to its cluster's start;
// the text's end past it. Never fails: a null text gives 0.
size_t ren_offset_next(const char *utf8, size_t offset, int unit);

// The boundary before offset by unit (an offset inside a cluster gives
// that cluster's start), 0 before the first.
size_t ren_offset_prev(const char *utf8, size_t offset, int unit);

// The offset one step left (direction -1) or right (+1) on screen from the
// caret at offset and trailing, across changes of direction as the arrow
// keys move, with the side whose caret shows there in *trailing_out (may
// be null). At either end of the text it stays. Never fails: a bad
// argument gives offset back.
size_t ren_offset_visual(ren_font *f, const char *utf8, const ren_style *s, size_t offset, int trailing,
                         int direction, int *trailing_out);

// The host entry of 0.1.0

// What a host chooses. In C++ fields left out keep these defaults; in C,
// start from ren_options_default().
typedef struct ren_options {
	const char *font_path REN_DEFAULT(nullptr); // the font file: TrueType, OpenType or a collection's first face
	int pixel_size REN_DEFAULT(12);            // the font's ascent-to-descent span in pixels
	uint8_t color[4] REN_DEFAULT({255, 255, 255, 255}); // text colour, RGBA, not premultiplied
	bool trace REN_DEFAULT(false);             // a trace line per glyph drawn, on standard output
	const char *atlas_png REN_DEFAULT(nullptr); // the atlas as a PNG, rewritten for every new glyph; null: none
} ren_options;

// The defaults above, for C.
#if defined(__cplusplus) && defined(__clang__)
/* The record is C's; in C++ its fields carry defaults, which clang takes
 * for a type C cannot have. */
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
ren_options ren_options_default(void);
#if defined(__cplusplus) && defined(__clang__)
#pragma clang diagnostic pop
#endif

// Starts the renderer in the caller's current GL context (3.3 or later,
// core or compatibility profile), with shaders built in; nothing is
// cleared and the GL state is left as found. 0, or -1 with the reason
// kept for ren_strerror: REN_STARTED (already running; nothing changes),
// REN_INVAL (null options or font path, a size below 1), REN_GLEW (no
// current context among them), REN_GL_VERSION, REN_FONT_FILE (errno says
// why: a missing file, EISDIR, ...), REN_FONT (not a font the renderer can
// use; errno EINVAL), REN_FONT_SIZE (the size's cell or atlas too large
// for the font or the GL; errno ERANGE), REN_GL (also while the host's
// transform feedback is active), or the object creation codes. A failed
// start leaves nothing behind. Draws then keep the host's GL state; any
// GL error one raises fails it with REN_GL, and errors pending from the
// host before a draw are cleared at its start, not reported.
int ren_init_host(const ren_options *opts);

// The program's start-up on window w (see above): 0, or non-zero with the
// reason kept for ren_strerror (for a GLEW failure, GLEW's own code;
// REN_STARTED when it is running). A start-up that fails releases what it
// had made, so it may be tried again.
int ren_init(struct SDL_Window *w);

// Sets the viewport and the shader's view size to w x h pixels; after
// ren_init_host, only the viewport. -1 (REN_NOT_STARTED) before start-up.
int ren_update_viewport(int w, int h);

// Releases the GPU objects, the context (one ren_init made) and the atlas.
// After ren_init_host, the context it was started in must be current.
// Does nothing before start-up. Always 0.
int ren_free(void);

// Draws str (UTF-8) with its pen starting at (x, y), clipped to the w x h
// box whose top-left corner is (x, y), both in pixels from the top-left of
// the viewport, y down. size is not consulted: text is drawn at the
// atlas's size. 0, or -1 with the reason kept for ren_strerror and nothing
// of str left to draw: REN_FONT for a glyph the atlas cannot give,
// REN_TEXTURE for a failed upload, REN_ERRNO (errno says why) when the
// text's vertices cannot grow or the GL cannot store them (ENOMEM),
// REN_NOT_STARTED before start-up, REN_INVAL for a negative w or h (a
// zero one draws nothing and succeeds); after ren_init_host, also
// REN_NO_CONTEXT with no context current and REN_GL for a GL error or
// while the host's transform feedback is active, both refused before any
// GL call. The pen may run any distance: glyphs past the int range are
// placed at its edge, off every screen. A draw adds glyphs to the atlas
// within a budget that no real font meets; past it, its further new
// glyphs are drawn empty with their advances, and the next draw tries
// them again.
int ren_render_text(const char *str, int x, int y, int w, int h, int size);

#undef REN_DEFAULT
#ifdef __cplusplus
}
#endif

#endif
