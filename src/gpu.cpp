#include "gpu.hpp"

#include "util.hpp"

#include <epoxy/gl.h>
#include <epoxy/glx.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <type_traits>

// The header's stand-ins for the GL's types.
static_assert(std::is_same_v<GLuint, unsigned> && std::is_same_v<GLenum, unsigned>);
static_assert(std::is_same_v<GLint, int> && std::is_same_v<GLboolean, unsigned char>);
static_assert(std::is_same_v<GLfloat, float> && GPU_ATLAS_UNIT == GL_TEXTURE0);

// libepoxy finds a GL entry point, on its first call, through the library
// of the API whose context is current; with GLX's not yet open it opens
// libEGL to ask. Its own glXGetCurrentContext opens GLX's first, so that
// a process on GLX loads no libEGL. Called before this module's first GL
// call in each way in (a context, the caps, a shader, a texture).
static void *epoxy_glx_context()
{
	return (void *)glXGetCurrentContext();
}

// How many libraries the process has loaded, ever: it grows as one loads.
static unsigned long long libraries_loaded()
{
	unsigned long long n = 0;
	dl_iterate_phdr(
	    [](dl_phdr_info *info, size_t, void *out) {
		    *(unsigned long long *)out = info->dlpi_adds;
		    return 1; // every entry holds the count: the first is enough
	    },
	    &n);
	return n;
}

gpu_context gpu_current_context(gpu_egl *egl)
{
	// Only a process that has loaded libEGL can have an EGL context
	// current. Looking with dlopen loads nothing, but opens the file to
	// compare it with those loaded: a flush's look, before, cost more
	// than its draw of a label; now it looks again only once a library
	// has loaded.
	const unsigned long long loads = egl->lib == nullptr ? libraries_loaded() : 0;
	if (egl->lib == nullptr && loads != egl->loads) {
		egl->loads = loads;
		egl->lib = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
		if (egl->lib != nullptr)
			egl->current_context = (void *(*)(void))dlsym(egl->lib, "eglGetCurrentContext");
	}
	gpu_context c = {};
	if (egl->current_context != nullptr)
		c.egl = egl->current_context();
	c.glx = epoxy_glx_context();
	return c;
}

REN_ERR gpu_in_context(const gpu_context *own, gpu_egl *egl)
{
	if (own->egl == nullptr && own->glx == nullptr)
		return REN_SUCCESS;
	const gpu_context now = gpu_current_context(egl);
	if (now.egl == own->egl && now.glx == own->glx)
		return REN_SUCCESS;
	return now.egl == nullptr && now.glx == nullptr ? REN_NO_CONTEXT : REN_WRONG_CONTEXT;
}

void gpu_egl_release(gpu_egl *egl)
{
	if (egl->lib != nullptr)
		dlclose(egl->lib);
	*egl = {};
}

void gpu_read_caps(gpu_caps *c)
{
	epoxy_glx_context();
	const int version = epoxy_gl_version();
	GLint profile = 0, clip_distances = 0, draw_buffers = 0, viewports = 0;
	glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
	glGetIntegerv(GL_MAX_CLIP_DISTANCES, &clip_distances);
	glGetIntegerv(GL_MAX_DRAW_BUFFERS, &draw_buffers);
	c->compat = (profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0;
	// An extension is looked for only where the version leaves it open.
	c->restart_fixed = version >= 43 || epoxy_has_gl_extension("GL_ARB_ES3_compatibility");
	c->feedback_state = version >= 40 || epoxy_has_gl_extension("GL_ARB_transform_feedback2");
	c->clip_distances = std::clamp(clip_distances, 0, 32);
	c->draw_buffers = std::clamp(draw_buffers, 1, GPU_MAX_DRAW_BUFFERS);
	c->blend_i = version >= 40                                      ? gpu_caps::GPU_BLEND_CORE
	           : epoxy_has_gl_extension("GL_ARB_draw_buffers_blend") ? gpu_caps::GPU_BLEND_ARB
	                                                                 : gpu_caps::GPU_BLEND_ONE;
	if (version >= 41 || epoxy_has_gl_extension("GL_ARB_viewport_array"))
		glGetIntegerv(GL_MAX_VIEWPORTS, &viewports);
	c->viewports = std::clamp(viewports, 0, GPU_MAX_VIEWPORTS);
}

// The blend state glGetIntegeri_v reads for a draw buffer, in the order
// gpu_state keeps it.
static const GLenum blend_names[6] = {GL_BLEND_SRC_RGB,   GL_BLEND_DST_RGB,      GL_BLEND_SRC_ALPHA,
                                      GL_BLEND_DST_ALPHA, GL_BLEND_EQUATION_RGB, GL_BLEND_EQUATION_ALPHA};

REN_ERR gpu_busy(const gpu_caps *c)
{
	if (glGetString(GL_VERSION) == nullptr)
		return REN_NO_CONTEXT;
	GLint feedback = GL_FALSE;
	// Where the query does not exist, feedback stays GL_FALSE and the GL counts as free.
	if (c->feedback_state)
		glGetIntegerv(GL_TRANSFORM_FEEDBACK_ACTIVE, &feedback);
	return feedback ? REN_GL : REN_SUCCESS;
}

void gpu_save(const gpu_caps *c, gpu_state *s)
{
	glGetIntegerv(GL_CURRENT_PROGRAM, &s->program);
	glGetIntegerv(GL_ACTIVE_TEXTURE, &s->active_texture);
	glActiveTexture(GPU_ATLAS_UNIT);
	glGetIntegerv(GL_TEXTURE_BINDING_2D, &s->texture);
	glGetIntegerv(GL_SAMPLER_BINDING, &s->sampler);
	glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s->array_buffer);
	glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s->vertex_array); // the element buffer is its state
	glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &s->unpack_buffer);
	glGetIntegerv(GL_UNPACK_ALIGNMENT, &s->unpack_alignment);
	glGetIntegerv(GL_UNPACK_ROW_LENGTH, &s->unpack_row_length);
	glGetIntegerv(GL_UNPACK_SKIP_ROWS, &s->unpack_skip_rows);
	glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &s->unpack_skip_pixels);
	s->scissor_test = 0;
	if (c->viewports > 0) {
		for (int i = 0; i < c->viewports; i++) {
			s->scissor_test |= (uint32_t)glIsEnabledi(GL_SCISSOR_TEST, (GLuint)i) << i;
			glGetIntegeri_v(GL_SCISSOR_BOX, (GLuint)i, s->scissor_box[i]);
		}
	} else {
		s->scissor_test = glIsEnabled(GL_SCISSOR_TEST);
		glGetIntegerv(GL_SCISSOR_BOX, s->scissor_box[0]);
	}
	s->blend = 0;
	for (int i = 0; i < c->draw_buffers; i++)
		s->blend |= (uint32_t)glIsEnabledi(GL_BLEND, (GLuint)i) << i;
	if (c->blend_i != gpu_caps::GPU_BLEND_ONE) {
		for (int i = 0; i < c->draw_buffers; i++)
			for (int k = 0; k < 6; k++)
				glGetIntegeri_v(blend_names[k], (GLuint)i, &s->blend_func[i][k]);
	} else {
		for (int k = 0; k < 6; k++)
			glGetIntegerv(blend_names[k], &s->blend_func[0][k]);
	}

	GLint deleted = GL_FALSE;
	if (s->program != 0)
		glGetProgramiv((GLuint)s->program, GL_DELETE_STATUS, &deleted);
	s->program_deleted = deleted == GL_TRUE;
	s->cull_face = glIsEnabled(GL_CULL_FACE);
	s->depth_test = glIsEnabled(GL_DEPTH_TEST);
	s->stencil_test = glIsEnabled(GL_STENCIL_TEST);
	s->primitive_restart = glIsEnabled(GL_PRIMITIVE_RESTART);
	s->primitive_restart_fixed = c->restart_fixed && glIsEnabled(GL_PRIMITIVE_RESTART_FIXED_INDEX);
	s->rasterizer_discard = glIsEnabled(GL_RASTERIZER_DISCARD);
	s->color_logic_op = glIsEnabled(GL_COLOR_LOGIC_OP);
	if (c->compat) {
		s->alpha_test = glIsEnabled(GL_ALPHA_TEST);
		glGetFloatv(GL_RED_SCALE, &s->red_scale);
		glGetFloatv(GL_RED_BIAS, &s->red_bias);
		glGetBooleanv(GL_MAP_COLOR, &s->map_color);
	}
	glGetIntegerv(GL_POLYGON_MODE, s->polygon_mode);
	s->clip_distances = 0;
	for (int i = 0; i < c->clip_distances; i++)
		if (glIsEnabled(GL_CLIP_DISTANCE0 + (GLenum)i))
			s->clip_distances |= 1u << i;
}

static void enable(GLenum cap, bool on)
{
	if (on)
		glEnable(cap);
	else
		glDisable(cap);
}

// Sets capability cap of index i as bit i of on says.
static void enable_i(GLenum cap, int i, uint32_t on)
{
	if (on & (1u << i))
		glEnablei(cap, (GLuint)i);
	else
		glDisablei(cap, (GLuint)i);
}

void gpu_restore(const gpu_caps *c, const gpu_state *s)
{
	const bool program_gone = s->program_deleted && !glIsProgram((GLuint)s->program);
	glUseProgram(program_gone ? 0 : (GLuint)s->program);
	glActiveTexture(GPU_ATLAS_UNIT);
	glBindTexture(GL_TEXTURE_2D, (GLuint)s->texture);
	glBindSampler(GPU_ATLAS_UNIT - GL_TEXTURE0, (GLuint)s->sampler);
	glActiveTexture((GLenum)s->active_texture);
	glBindBuffer(GL_ARRAY_BUFFER, (GLuint)s->array_buffer);
	glBindVertexArray((GLuint)s->vertex_array);
	glBindBuffer(GL_PIXEL_UNPACK_BUFFER, (GLuint)s->unpack_buffer);
	glPixelStorei(GL_UNPACK_ALIGNMENT, s->unpack_alignment);
	glPixelStorei(GL_UNPACK_ROW_LENGTH, s->unpack_row_length);
	glPixelStorei(GL_UNPACK_SKIP_ROWS, s->unpack_skip_rows);
	glPixelStorei(GL_UNPACK_SKIP_PIXELS, s->unpack_skip_pixels);
	if (c->viewports > 0) {
		for (int i = 0; i < c->viewports; i++) {
			enable_i(GL_SCISSOR_TEST, i, s->scissor_test);
			glScissorIndexedv((GLuint)i, s->scissor_box[i]);
		}
	} else {
		enable(GL_SCISSOR_TEST, s->scissor_test & 1);
		const GLint *box = s->scissor_box[0];
		glScissor(box[0], box[1], box[2], box[3]);
	}
	for (int i = 0; i < c->draw_buffers; i++)
		enable_i(GL_BLEND, i, s->blend);
	if (c->blend_i == gpu_caps::GPU_BLEND_CORE) {
		for (int i = 0; i < c->draw_buffers; i++) {
			const GLenum *f = (const GLenum *)s->blend_func[i];
			glBlendFuncSeparatei((GLuint)i, f[0], f[1], f[2], f[3]);
			glBlendEquationSeparatei((GLuint)i, f[4], f[5]);
		}
	} else if (c->blend_i == gpu_caps::GPU_BLEND_ARB) {
		for (int i = 0; i < c->draw_buffers; i++) {
			const GLenum *f = (const GLenum *)s->blend_func[i];
			glBlendFuncSeparateiARB((GLuint)i, f[0], f[1], f[2], f[3]);
			glBlendEquationSeparateiARB((GLuint)i, f[4], f[5]);
		}
	} else {
		const GLenum *f = (const GLenum *)s->blend_func[0];
		glBlendFuncSeparate(f[0], f[1], f[2], f[3]);
		glBlendEquationSeparate(f[4], f[5]);
	}

	enable(GL_CULL_FACE, s->cull_face);
	enable(GL_DEPTH_TEST, s->depth_test);
	enable(GL_STENCIL_TEST, s->stencil_test);
	enable(GL_PRIMITIVE_RESTART, s->primitive_restart);
	if (c->restart_fixed)
		enable(GL_PRIMITIVE_RESTART_FIXED_INDEX, s->primitive_restart_fixed);
	enable(GL_RASTERIZER_DISCARD, s->rasterizer_discard);
	enable(GL_COLOR_LOGIC_OP, s->color_logic_op);
	if (c->compat) {
		enable(GL_ALPHA_TEST, s->alpha_test);
		glPixelTransferf(GL_RED_SCALE, s->red_scale);
		glPixelTransferf(GL_RED_BIAS, s->red_bias);
		glPixelTransferi(GL_MAP_COLOR, s->map_color);
	}
	if (s->polygon_mode[0] == s->polygon_mode[1]) {
		glPolygonMode(GL_FRONT_AND_BACK, (GLenum)s->polygon_mode[0]);
	} else { // only a compatibility context keeps the faces apart
		glPolygonMode(GL_FRONT, (GLenum)s->polygon_mode[0]);
		glPolygonMode(GL_BACK, (GLenum)s->polygon_mode[1]);
	}
	for (int i = 0; i < c->clip_distances; i++)
		if (s->clip_distances & (1u << i))
			glEnable(GL_CLIP_DISTANCE0 + (GLenum)i);
}

void gpu_neutral(const gpu_caps *c, const gpu_state *s)
{
	// Atlas uploads read the atlas's bytes from memory.
	glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
	// Rows start at multiples of 4 bytes: a single-channel image 5 texels wide is read with 8
	// bytes from one row to the next.
	glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
	glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
	glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
	glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
	glDisable(GL_CULL_FACE);
	glDisable(GL_DEPTH_TEST);
	glDisable(GL_STENCIL_TEST);
	glDisable(GL_PRIMITIVE_RESTART);
	if (c->restart_fixed)
		glDisable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
	glDisable(GL_RASTERIZER_DISCARD);
	glDisable(GL_COLOR_LOGIC_OP);
	if (c->compat) {
		glDisable(GL_ALPHA_TEST);
		glPixelTransferf(GL_RED_SCALE, 1.0f);
		glPixelTransferf(GL_RED_BIAS, 0.0f);
		glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
	}
	glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
	// The text's shader writes no clip distance, which leaves any enabled
	// one undefined.
	for (int i = 0; i < c->clip_distances; i++)
		if (s->clip_distances & (1u << i))
			glDisable(GL_CLIP_DISTANCE0 + (GLenum)i);
}

void gpu_clear_errors()
{
	// A lost context can keep reporting; the bound stops the loop there.
	for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; i++)
		;
}

bool gpu_out_of_memory(bool *seen)
{
	bool oom = false;
	// Reading goes on after an out-of-memory error so that later flags are cleared too; the bound
	// serves as in gpu_clear_errors.
	for (int i = 0; i < 16; i++) {
		const GLenum e = glGetError();
		if (e == GL_NO_ERROR)
			break;
		oom = oom || e == GL_OUT_OF_MEMORY;
		*seen = true;
	}
	return oom;
}

bool gpu_failed(bool *seen)
{
	// glGetError returns one flag at a time, so any left after this read are cleared next and
	// cannot be blamed on later calls.
	const bool failed = glGetError() != GL_NO_ERROR || *seen;
	gpu_clear_errors();
	*seen = false;
	return failed;
}

// The info log of a shader or program, zero-terminated even when the GL
// reports it empty. The caller frees it.
static char *info_log(GLuint obj, bool program)
{
	GLint len = 0;
	if (program)
		glGetProgramiv(obj, GL_INFO_LOG_LENGTH, &len);
	else
		glGetShaderiv(obj, GL_INFO_LOG_LENGTH, &len);
	if (len < 0)
		len = 0;
	char *log = (char *)emalloc((size_t)len + 1);
	log[0] = log[len] = '\0';
	if (program)
		glGetProgramInfoLog(obj, len, nullptr, log);
	else
		glGetShaderInfoLog(obj, len, nullptr, log);
	return log;
}

static int shader_compile_error(GLuint shader, bool log)
{
	GLint ok, type;
	glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
	if (ok)
		return 0;
	if (!log)
		return -1;
	char *text = info_log(shader, false);
	glGetShaderiv(shader, GL_SHADER_TYPE, &type);
	const char *stage = type == GL_VERTEX_SHADER   ? "vertex"
	                  : type == GL_GEOMETRY_SHADER ? "geometry"
	                                               : "fragment";
	fprintf(stderr, "Compile failure in %s shader:\n%s\n", stage, text);
	efree(text);
	return -1;
}

static int shader_link_error(GLuint prog, bool log)
{
	GLint ok;
	glGetProgramiv(prog, GL_LINK_STATUS, &ok);
	if (ok)
		return 0;
	if (!log)
		return -1;
	char *text = info_log(prog, true);
	fprintf(stderr, "Linker failure: %s\n", text);
	efree(text);
	return -1;
}

unsigned gpu_shader(const char *shader, int len, unsigned type, bool log, REN_ERR *err)
{
	epoxy_glx_context();
	GLuint s = glCreateShader(type);
	if (s == 0) {
		*err = REN_VERTEX; // for either stage
		return 0;
	}
	const GLint length = len;
	glShaderSource(s, 1, &shader, &length);
	glCompileShader(s);
	if (shader_compile_error(s, log) != 0) {
		*err = REN_COMPILE;
		glDeleteShader(s);
		return 0;
	}
	return s;
}

// A linked program keeps what it needs of its stages.
unsigned gpu_link(unsigned vs, unsigned fs, bool log, REN_ERR *err)
{
	GLuint prog = 0;
	if (fs != 0) {
		prog = glCreateProgram();
		if (prog == 0)
			*err = REN_PROGRAM;
	}
	if (prog != 0) {
		glAttachShader(prog, vs);
		glAttachShader(prog, fs);
		glLinkProgram(prog);
		glDetachShader(prog, vs);
		glDetachShader(prog, fs);
		if (shader_link_error(prog, log) != 0) {
			*err = REN_LINK;
			glDeleteProgram(prog);
			prog = 0;
		}
	}
	glDeleteShader(vs); // a zero name is ignored
	glDeleteShader(fs);
	return prog;
}

// One larger than the GL takes, or whose definition the GL refuses (out
// of memory, say), is an error rather than a texture that samples as
// nothing.
unsigned gpu_texture(const void *buf, int w, int h, int filter_up, int filter_down, unsigned format,
                     REN_ERR *err)
{
	if (buf == nullptr || w <= 0 || h <= 0) {
		*err = REN_INVAL;
		return 0;
	}
	epoxy_glx_context();
	GLint max = 0;
	glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
	if (w > max || h > max) {
		*err = REN_TEXTURE;
		return 0;
	}
	GLuint tex = 0;
	glGenTextures(1, &tex);
	if (tex == 0) {
		*err = REN_TEXTURE;
		return 0;
	}
	glBindTexture(GL_TEXTURE_2D, tex);
	gpu_clear_errors();
	glTexImage2D(GL_TEXTURE_2D, 0, (GLint)format, w, h, 0, format, GL_UNSIGNED_BYTE, buf);
	if (glGetError() != GL_NO_ERROR) {
		glBindTexture(GL_TEXTURE_2D, 0);
		glDeleteTextures(1, &tex);
		*err = REN_TEXTURE;
		return 0;
	}
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter_down);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter_up);
	return tex;
}
