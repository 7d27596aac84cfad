// A fresh run directory holding the program's data files: the font as
// "monospace.ttf" and the two shader sources.
#pragma once

#include <filesystem>
#include <stdlib.h>

namespace fs = std::filesystem;

inline fs::path make_run_dir()
{
	char tmpl[] = "/tmp/atlastext-XXXXXX";
	const fs::path dir = mkdtemp(tmpl);
	fs::copy_file(MONO_FONT, dir / "monospace.ttf");
	for (const char *shader : {"font_vertshader.glsl", "font_fragshader.glsl"})
		fs::copy_file(fs::path(DATA_DIR) / shader, dir / shader);
	return dir;
}
