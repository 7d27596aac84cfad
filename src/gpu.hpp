// gpu: what the renderer's ways in share of the GL. Shader programs built
// from source text, the atlas textures, the GL's error flags, and a host's
// state: saved before a draw, set out of the text's way, put back after.
//
// Failures are reported as the renderer's codes (the public header's
// REN_ERR) through an out argument; this module keeps no state of its own.
//
// It calls the GL through libepoxy, which finds each entry point on its
// first call, in whichever context (GLX or EGL) is current. This header
// includes no GL header: a file that includes it calls the GL through the
// loader of its own choosing (the program's GLEW, the font handles'
// libepoxy), and the two loaders' headers cannot meet in one file. So GL
// names and enums are unsigned int here (GLuint, GLenum), GL integers int
// (GLint), as every GL header declares them.
#pragma once

#include <atlastext/atlastext.hpp>

#include <cstdint>

// The unit atlas textures are bound on (GL_TEXTURE0), where a shader's
// sampler reads by default. Its texture and sampler bindings are saved
// with the rest.
constexpr unsigned GPU_ATLAS_UNIT = 0x84C0;

// The most draw buffers and viewports whose state is saved one by one;
// no GL has more.
constexpr int GPU_MAX_DRAW_BUFFERS = 32, GPU_MAX_VIEWPORTS = 32;

// A GL context as the API that made it current names it: its EGL or its
// GLX handle. Both null: no context current, or one neither names.
struct gpu_context {
	void *egl, *glx;
};

// EGL's entry point for the current context, found in a process that has
// loaded libEGL (the renderer links none), and a reference that keeps the
// library loaded while it is held.
struct gpu_egl {
	void *lib;
	void *(*current_context)(void);
	unsigned long long loads; // the process's count of libraries loaded at the last look
};

// The context current on this thread. Looks libEGL up while *egl has
// not found it, each time a library has loaded since it last looked.
gpu_context gpu_current_context(gpu_egl *egl);

// Whether own is the current context, asking nothing of the GL:
// REN_SUCCESS, REN_NO_CONTEXT with none current, REN_WRONG_CONTEXT with
// another. A context neither API names (own both null) passes.
REN_ERR gpu_in_context(const gpu_context *own, gpu_egl *egl);

// Drops the reference on libEGL.
void gpu_egl_release(gpu_egl *egl);

// What of the current context the state handling asks about, read once.
struct gpu_caps {
	bool compat;         // the compatibility profile's state is there
	bool restart_fixed;  // GL_PRIMITIVE_RESTART_FIXED_INDEX (4.3)
	bool feedback_state; // whether transform feedback is active can be asked (4.0)
	int clip_distances;  // GL_CLIP_DISTANCEi there are, at most 32
	int draw_buffers;    // whose blending is enabled one by one (3.0), at most 32
	// Each draw buffer's blend functions and equations: GPU_BLEND_CORE
	// (4.0), GPU_BLEND_ARB (ARB_draw_buffers_blend, its entry points
	// suffixed), or GPU_BLEND_ONE: one set for all.
	enum { GPU_BLEND_ONE, GPU_BLEND_CORE, GPU_BLEND_ARB } blend_i;
	int viewports; // each with a scissor box and test (4.1 or ARB_viewport_array); 0: one for all
};

void gpu_read_caps(gpu_caps *c);

// REN_SUCCESS when the host's GL can take a draw; REN_NO_CONTEXT with no
// context current (every GL call would do nothing); REN_GL while transform
// feedback is active, which would refuse the text's program and capture
// its vertices into the host's buffers.
REN_ERR gpu_busy(const gpu_caps *c);

// What of a host's GL state drawing changes, as the host had it.
struct gpu_state {
	int program, active_texture, texture, sampler, array_buffer, vertex_array;
	int unpack_buffer, unpack_alignment, unpack_row_length, unpack_skip_rows, unpack_skip_pixels;
	// The scissor test and box of each viewport; [0] and bit 0 alone for a
	// context with one for all.
	uint32_t scissor_test;
	int scissor_box[GPU_MAX_VIEWPORTS][4];
	// Blending of each draw buffer: on (bit i) and its source and
	// destination factors for RGB and alpha and its equations for RGB and
	// alpha; [0] alone for a context with one set of factors for all.
	uint32_t blend;
	int blend_func[GPU_MAX_DRAW_BUFFERS][6];
	bool program_deleted; // flagged for deletion while current: binding ours frees it
	// Tests and modes that would drop or change the text's fragments.
	bool cull_face, depth_test, stencil_test, primitive_restart, primitive_restart_fixed,
	    rasterizer_discard, color_logic_op, alpha_test;
	int polygon_mode[2]; // front and back
	uint32_t clip_distances; // bit i: GL_CLIP_DISTANCE0 + i enabled
	// The compatibility profile's pixel transfer, which applies to every
	// upload. An atlas upload turns its single channel into red, so red's
	// scale and bias and the colour maps are all that can change it.
	float red_scale, red_bias;
	unsigned char map_color; // GLboolean
};

// Saves the host's state, leaving the atlas unit active.
void gpu_save(const gpu_caps *c, gpu_state *s);

// Turns off what of the host's state would drop or change the text's
// fragments, or an upload's texels: culling, the depth and stencil tests,
// primitive restart, rasterizer discard, the logic op, the enabled clip
// distances, a polygon mode other than fill, the alpha test and the pixel
// transfer. The unpack state goes to its defaults; blending and the
// scissor are the caller's to set.
void gpu_neutral(const gpu_caps *c, const gpu_state *s);

// Puts back what gpu_save saved. A program the host deleted while it was
// current went when the caller bound its own: the host gets program 0.
void gpu_restore(const gpu_caps *c, const gpu_state *s);

// Clears the GL's error flags, so that the next glGetError speaks of the
// calls made after this.
void gpu_clear_errors();

// Whether the GL has run out of memory since its flags were last read;
// reading them clears them, and any error read sets *seen.
bool gpu_out_of_memory(bool *seen);

// Whether a GL call since the last clear raised an error, or *seen says
// one was read on the way; the flags and *seen are cleared either way.
bool gpu_failed(bool *seen);

// One compiled stage from len bytes of source (no terminating zero
// needed), or 0 with *err set: REN_VERTEX when the shader object cannot be
// made (for either stage), REN_COMPILE, with the GL's log on standard
// error if log is set.
unsigned gpu_shader(const char *src, int len, unsigned type, bool log, REN_ERR *err);

// The program linked from two compiled stages, or 0 (REN_PROGRAM,
// REN_LINK, with the GL's log on standard error if log is set) with
// nothing of it left behind; a zero stage has failed already. The stages
// are deleted either way.
unsigned gpu_link(unsigned vs, unsigned fs, bool log, REN_ERR *err);

// A texture of w x h texels of format from buf (null: undefined texels),
// rows aligned to the unpack state, left bound to GL_TEXTURE_2D; or 0 with
// *err set (REN_INVAL for a size below 1, REN_TEXTURE for one past the
// GL's largest or a definition the GL refuses).
unsigned gpu_texture(const void *buf, int w, int h, int filter_up, int filter_down, unsigned format,
                     REN_ERR *err);
