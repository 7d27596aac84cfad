// A fresh run directory: a copy of the program's run files (the font as
// "monospace.ttf" and the two shader sources), which the build stages;
// and the ways the tests of start-up's failures break one.
#pragma once

#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>

namespace fs = std::filesystem;

inline fs::path make_run_dir()
{
	char tmpl[] = "/tmp/atlastext-XXXXXX";
	const fs::path dir = mkdtemp(tmpl);
	fs::copy(RUN_FILES, dir);
	return dir;
}

inline void write_file(const fs::path &p, const std::string &text)
{
	std::ofstream(p) << text;
}

inline const char *const broken_shader = "#version 330\nvoid main() { this is not glsl }\n";

inline void break_font(const fs::path &d) { write_file(d / "monospace.ttf", "plain text\n"); }
inline void break_vertex_shader(const fs::path &d) { write_file(d / "font_vertshader.glsl", broken_shader); }
inline void break_fragment_shader(const fs::path &d) { write_file(d / "font_fragshader.glsl", broken_shader); }

// Compiles, but a stage without main cannot link.
inline void break_link(const fs::path &d)
{
	write_file(d / "font_fragshader.glsl", "#version 330\nout vec4 color;\n");
}

// Links, without the uniform "viewsize".
inline void break_viewsize(const fs::path &d)
{
	write_file(d / "font_vertshader.glsl",
	           "#version 330\nlayout(location = 0) in vec2 pos;\n"
	           "void main() { gl_Position = vec4(pos, 0.0, 1.0); }\n");
	write_file(d / "font_fragshader.glsl",
	           "#version 330\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n");
}
