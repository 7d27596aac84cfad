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
