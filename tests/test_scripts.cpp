// The scripts the build and the tests run through, as processes in a
// directory of their own.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <tuple>

namespace fs = std::filesystem;

static std::string slurp(const fs::path &p)
{
	std::ifstream f(p);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

static void write_script(const fs::path &p, const std::string &text)
{
	std::ofstream(p) << "#!/bin/sh\n" << text;
	fs::permissions(p, fs::perms::owner_all);
}

// The real Xvfb, before the test's own comes first on PATH.
static std::string real_xvfb()
{
	std::stringstream path(getenv("PATH"));
	for (std::string dir; std::getline(path, dir, ':');)
		if (fs::exists(fs::path(dir) / "Xvfb"))
			return (fs::path(dir) / "Xvfb").string();
	return "";
}

// with-display on a private Xvfb whose pid is recorded; xdpyinfo stands in
// for a client the server answers or does not.
struct DisplayCase {
	const char *name;
	const char *xdpyinfo; // the script standing in for it, or null for the real one
	const char *command;
	bool runs; // whether the command gets to run
	int status;
	const char *stderr_has;
};

static void PrintTo(const DisplayCase &c, std::ostream *os) { *os << c.name; }

static const DisplayCase display_cases[] = {
	{"answers", nullptr, "touch ran; exit 3", true, 3, ""},
	{"does_not_answer", "exit 1\n", "touch ran", false, 1, "does not answer"},
};

class WithDisplay : public testing::TestWithParam<DisplayCase> {};

TEST_P(WithDisplay, StopsTheServerItStarted)
{
	const DisplayCase &c = GetParam();
	const std::string xvfb = real_xvfb();
	ASSERT_NE(xvfb, "") << "no Xvfb on PATH";
	char tmpl[] = "/tmp/atlastext-display-XXXXXX";
	const fs::path dir = mkdtemp(tmpl);
	fs::create_directory(dir / "bin");
	write_script(dir / "bin/Xvfb", "echo $$ > " + (dir / "server.pid").string() + "\nexec " + xvfb + " \"$@\"\n");
	if (c.xdpyinfo != nullptr)
		write_script(dir / "bin/xdpyinfo", c.xdpyinfo);

	const std::string cmd = "cd " + dir.string() + " && env -u DISPLAY WITH_DISPLAY_TRIES=100 PATH=" + (dir / "bin").string() +
	                        ":\"$PATH\" " SCRIPTS_DIR "/with-display sh -c '" + c.command + "' 2>stderr";
	const int status = system(cmd.c_str());
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), c.status);
	EXPECT_NE(slurp(dir / "stderr").find(c.stderr_has), std::string::npos) << slurp(dir / "stderr");
	EXPECT_EQ(fs::exists(dir / "ran"), c.runs);

	const pid_t server = std::stoi(slurp(dir / "server.pid"));
	errno = 0;
	const bool gone = kill(server, 0) == -1 && errno == ESRCH;
	EXPECT_TRUE(gone) << "Xvfb " << server << " still runs";
	if (!gone)
		kill(server, SIGKILL);
	fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Servers, WithDisplay, testing::ValuesIn(display_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// scripts/run without a display, on a build directory whose run_headless
// stands in for the real one: it says where the screenshot is only when
// this run saved one.
struct RunCase {
	const char *name;
	const char *run_headless; // the stand-in's script
	bool old_screenshot;      // a screenshot.png left from an earlier run
	int status;
	bool says_where;
};

static void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

static const RunCase run_cases[] = {
	{"saves_a_screenshot", "touch screenshot.png\n", false, 0, true},
	{"saves_none", "exit 1\n", false, 1, false},
	{"saves_none_over_an_old_one", "exit 1\n", true, 1, false},
};

class Run : public testing::TestWithParam<RunCase> {};

TEST_P(Run, SaysWhereTheScreenshotIsWhenItTookOne)
{
	const RunCase &c = GetParam();
	char tmpl[] = "/tmp/atlastext-run-XXXXXX";
	const fs::path dir = mkdtemp(tmpl);
	const fs::path build = dir / "build";
	fs::create_directories(build / "run-files");
	fs::create_directories(build / "run");
	std::ofstream(build / "run-files/monospace.ttf") << "font";
	write_script(build / "atlastext", "exit 0\n");
	write_script(build / "run_headless", c.run_headless);
	if (c.old_screenshot)
		std::ofstream(build / "run/screenshot.png") << "old";

	const std::string cmd = "cd " + dir.string() + " && env -u DISPLAY " SCRIPTS_DIR "/run build 2>stderr";
	const int status = system(cmd.c_str());
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), c.status);
	const std::string err = slurp(dir / "stderr");
	const std::string where = "run: the frame is in " + (build / "run/screenshot.png").string() + "\n";
	EXPECT_EQ(err.find(where) != std::string::npos, c.says_where) << err;
	EXPECT_TRUE(fs::exists(build / "run/monospace.ttf"));
	fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, Run, testing::ValuesIn(run_cases),
                         [](const auto &info) { return std::string(info.param.name); });

static std::string output_of(const std::string &cmd)
{
	std::string out;
	FILE *p = popen(cmd.c_str(), "r");
	char buf[4096];
	for (size_t n; p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0;)
		out.append(buf, n);
	if (p != nullptr)
		pclose(p);
	return out;
}

// A top-level configure where some of the tests' and benchmarks' packages
// cannot be found: CMake packages disabled, pkg-config modules left out of
// its search path, fontTools made to fail its import. It succeeds, and
// each part it cannot build is left out with one line naming what is
// missing.
struct ConfigureCase {
	const char *name;
	const char *cmake_packages; // made unfindable, space-separated
	const char *pc_modules;     // the same, for pkg-config
	bool fonttools;             // whether fontTools imports
	const char *tests_missing;  // the tests' line's list, or null: tests built
	const char *bench_missing;  // the benchmarks'
};

static void PrintTo(const ConfigureCase &c, std::ostream *os) { *os << c.name; }

static const ConfigureCase configure_cases[] = {
	{"everything_found", "", "", true, nullptr, nullptr},
	{"without_googletest", "GTest", "", true, "GoogleTest (libgtest-dev)", nullptr},
	{"without_sdl2_ttf", "", "SDL2_ttf", true, nullptr, "SDL2_ttf (libsdl2-ttf-dev)"},
	{"without_freetype", "Freetype", "", true, "FreeType (libfreetype-dev)", nullptr},
	// HarfBuzz's development package, in the run set, brings FreeType's and
	// libpng's; libepoxy's brings EGL's.
	{"run_set_only", "GTest benchmark", "xtst SDL2_ttf", false,
	 "GoogleTest (libgtest-dev), libXtst (libxtst-dev), fontTools (python3-fonttools)",
	 "Google Benchmark (libbenchmark-dev), SDL2_ttf (libsdl2-ttf-dev)"},
};

class TopLevelConfigure : public testing::TestWithParam<ConfigureCase> {};

TEST_P(TopLevelConfigure, LeavesOutAPartWhosePackagesAreMissing)
{
	const ConfigureCase &c = GetParam();
	char tmpl[] = "/tmp/atlastext-configure-XXXXXX";
	const fs::path dir = mkdtemp(tmpl);
	// pkg-config's own search path, less the hidden modules.
	const fs::path pc = dir / "pkgconfig";
	fs::create_directory(pc);
	std::stringstream pc_path(output_of("pkg-config --variable pc_path pkg-config"));
	const std::string hidden_pc = std::string(" ") + c.pc_modules + " ";
	for (std::string d; std::getline(pc_path, d, ':');) {
		d.erase(d.find_last_not_of('\n') + 1);
		std::error_code ec;
		for (const auto &e : fs::directory_iterator(d, ec))
			if (e.path().extension() == ".pc" && !fs::exists(pc / e.path().filename()) &&
			    hidden_pc.find(" " + e.path().stem().string() + " ") == std::string::npos)
				fs::create_symlink(e.path(), pc / e.path().filename());
	}
	fs::create_directories(dir / "python/fontTools");
	if (!c.fonttools)
		std::ofstream(dir / "python/fontTools/__init__.py") << "raise ImportError('hidden')\n";
	std::string disable;
	std::stringstream packages(c.cmake_packages);
	for (std::string p; packages >> p;)
		disable += " -DCMAKE_DISABLE_FIND_PACKAGE_" + p + "=ON";

	const std::string cmd = "cd " + dir.string() + " && env PKG_CONFIG_LIBDIR=" + pc.string() +
	                        (c.fonttools ? "" : " PYTHONPATH=" + (dir / "python").string()) +
	                        " cmake -S " TEST_DIR "/.. -B build -G Ninja" + disable + " >log 2>&1";
	const int status = system(cmd.c_str());
	const std::string log = slurp(dir / "log");
	ASSERT_TRUE(WIFEXITED(status));
	ASSERT_EQ(WEXITSTATUS(status), 0) << log;
	const std::string targets = output_of("ninja -C " + (dir / "build").string() + " -t targets all");
	for (const auto &[part, missing, target] : {std::tuple{"the tests", c.tests_missing, "\ntest_util:"},
	                                            std::tuple{"the benchmarks", c.bench_missing, "\natlastext_bench:"}}) {
		const std::string line = std::string("-- atlastext: ") + part + " left out, not found: ";
		if (missing == nullptr) {
			EXPECT_EQ(log.find(line), std::string::npos) << log;
		} else {
			EXPECT_NE(log.find(line + missing + "\n"), std::string::npos) << log;
		}
		EXPECT_EQ(targets.find(target) != std::string::npos, missing == nullptr) << target;
	}
	EXPECT_NE(targets.find("\nrun_headless:"), std::string::npos) << "the program's part is always built";
	fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, TopLevelConfigure, testing::ValuesIn(configure_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// make bench in a build directory the README's library-only install step
// configured: the Makefile switches the program and the benchmarks on, and
// leaves the tests off as in a new directory.
TEST(MakeBench, BuildsInALibraryOnlyBuildDirectory)
{
	char tmpl[] = "/tmp/atlastext-make-XXXXXX";
	const fs::path dir = mkdtemp(tmpl);
	const fs::path build = dir / "build";
	const std::string cmd = "cmake -S " TEST_DIR "/.. -B " + build.string() +
	                        " -G Ninja -DATLASTEXT_PROGRAM=OFF >" + (dir / "log").string() + " 2>&1 && make -C " TEST_DIR
	                        "/.. build-bench BUILD=" + build.string() + " >>" + (dir / "log").string() + " 2>&1";
	const int status = system(cmd.c_str());
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(dir / "log");
	EXPECT_TRUE(fs::exists(build / "bench/atlastext_bench"));
	EXPECT_FALSE(fs::exists(build / "tests/test_util"));
	fs::remove_all(dir);
}
