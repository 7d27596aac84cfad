// The program as a process: each case runs the built binary in a run
// directory of its own and checks its output, files and exit status. The
// window is found and driven through the X server it runs on.
#include "rundir.hpp"

#include <gtest/gtest.h>
#include <stb_image.h>

#include "xwindow.hpp"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

static std::string slurp(const fs::path &p)
{
	std::ifstream f(p);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

// The program, started in dir with its output going to files there.
// env holds NAME=VALUE settings applied on top of the test's own. With a
// runner, the runner is started with the program as its argument. fsize
// limits the size of the files it writes, as ulimit -f does.
static pid_t start(const fs::path &dir, const std::vector<std::string> &env = {},
                   const char *runner = nullptr, rlim_t fsize = RLIM_INFINITY)
{
	const pid_t pid = fork();
	if (pid == 0) {
		const rlimit limit = {fsize, fsize};
		if (chdir(dir.c_str()) != 0 || !freopen("stdout", "w", stdout) ||
		    !freopen("stderr", "w", stderr) ||
		    (fsize != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &limit) != 0))
			_exit(127);
		for (const std::string &e : env)
			putenv(strdup(e.c_str()));
		if (runner != nullptr)
			execl(runner, runner, PROGRAM, (char *)nullptr);
		else
			execl(PROGRAM, PROGRAM, (char *)nullptr);
		_exit(127);
	}
	return pid;
}

// The exit status, or -1 when the program is still running after the
// timeout (it is then killed). A death by signal gives 128 + the signal.
static int wait_exit(pid_t pid, std::chrono::milliseconds timeout = 15s)
{
	const auto end = std::chrono::steady_clock::now() + timeout;
	int status;
	while (waitpid(pid, &status, WNOHANG) == 0) {
		if (std::chrono::steady_clock::now() > end) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			return -1;
		}
		std::this_thread::sleep_for(10ms);
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

static bool running(pid_t pid)
{
	int status;
	return waitpid(pid, &status, WNOHANG) == 0;
}

static void replace_with_directory(const fs::path &p)
{
	fs::remove(p);
	fs::create_directory(p);
}

static void replace_with_fifo(const fs::path &p)
{
	fs::remove(p);
	mkfifo(p.c_str(), 0600);
}

static void replace_with_link(const fs::path &p, const char *to)
{
	fs::remove(p);
	fs::create_symlink(to, p);
}

// Start-up failures: the program must end by itself with status 1.
struct StartupCase {
	const char *name;
	void (*setup)(const fs::path &dir);
	std::vector<std::string> env;
	const char *stdout_is;      // the whole of standard output, if not null
	const char *stdout_starts;  // or how it begins
	const char *stderr_has;     // a line standard error must contain
};

static void PrintTo(const StartupCase &c, std::ostream *os) { *os << c.name; }

static const StartupCase startup_cases[] = {
	{"missing_font", [](const fs::path &d) { fs::remove(d / "monospace.ttf"); }, {},
	 "", nullptr, "atlastext: Cannot open file ./monospace.ttf: No such file or directory\n"},
	{"not_a_font", break_font, {},
	 "renderer init error: Font Error\n", nullptr, nullptr},
	{"empty_font", [](const fs::path &d) { write_file(d / "monospace.ttf", ""); }, {},
	 "renderer init error: Font Error\n", nullptr, nullptr},
	{"missing_shader", [](const fs::path &d) { fs::remove(d / "font_fragshader.glsl"); }, {},
	 "", nullptr, "atlastext: Cannot open file ./font_fragshader.glsl: No such file or directory\n"},
	{"vertex_syntax_error", break_vertex_shader, {},
	 "renderer init error: Failed to compile shaders\n", nullptr, "Compile failure in vertex shader:\n"},
	{"fragment_syntax_error", break_fragment_shader, {},
	 "renderer init error: Failed to compile shaders\n", nullptr, "Compile failure in fragment shader:\n"},
	{"link_error", break_link, {},
	 "renderer init error: Failed to link shaders\n", nullptr, "Linker failure: "},
	{"no_viewsize_uniform", break_viewsize, {},
	 "renderer init error: Failed to get uniform location\n", nullptr, nullptr},
	// Input files that are not regular files: refused with the path and the
	// reason, a FIFO without waiting for a writer.
	{"font_is_a_directory", [](const fs::path &d) { replace_with_directory(d / "monospace.ttf"); }, {},
	 "", nullptr, "atlastext: Cannot open file ./monospace.ttf: Is a directory\n"},
	{"font_is_a_fifo", [](const fs::path &d) { replace_with_fifo(d / "monospace.ttf"); }, {},
	 "", nullptr, "atlastext: Cannot open file ./monospace.ttf: Not a regular file\n"},
	{"font_is_a_device", [](const fs::path &d) { replace_with_link(d / "monospace.ttf", "/dev/zero"); }, {},
	 "", nullptr, "atlastext: Cannot open file ./monospace.ttf: Not a regular file\n"},
	{"vertex_shader_is_a_directory", [](const fs::path &d) { replace_with_directory(d / "font_vertshader.glsl"); }, {},
	 "", nullptr, "atlastext: Cannot open file ./font_vertshader.glsl: Is a directory\n"},
	{"fragment_shader_is_a_fifo", [](const fs::path &d) { replace_with_fifo(d / "font_fragshader.glsl"); }, {},
	 "", nullptr, "atlastext: Cannot open file ./font_fragshader.glsl: Not a regular file\n"},
	// A 201-pixel cell: an atlas of 25,728 texels, wider than the GL takes.
	{"atlas_wider_than_the_gl_takes",
	 [](const fs::path &d) { fs::copy_file(TEST_FONTS "/wide.ttf", d / "monospace.ttf", fs::copy_options::overwrite_existing); },
	 {}, "renderer init error: Failed to create texture\n", nullptr, nullptr},
	{"no_window", [](const fs::path &) {}, {"SDL_VIDEODRIVER=dummy"},
	 "renderer init error: Invalid or NULL arguments\n", nullptr, nullptr},
	{"glew_error", [](const fs::path &) {}, {"MESA_GL_VERSION_OVERRIDE=1.0"},
	 "renderer init error: GLEW Error\n", nullptr, nullptr},
	// SDL's offscreen driver makes an EGL context that no one sees: the
	// program refuses it rather than wait unseen for a quit. SDL falls back
	// to it when no display answers; on X11 alone there is no window.
	{"offscreen_driver", [](const fs::path &) {}, {"SDL_VIDEODRIVER=offscreen"},
	 "renderer init error: GLEW Error\n", nullptr, nullptr},
	{"no_such_display", [](const fs::path &) {}, {"DISPLAY=:4242"},
	 "renderer init error: GLEW Error\n", nullptr, nullptr},
	{"no_such_display_on_x11", [](const fs::path &) {}, {"DISPLAY=:4242", "SDL_VIDEODRIVER=x11"},
	 "renderer init error: Invalid or NULL arguments\n", nullptr, nullptr},
};

class Startup : public testing::TestWithParam<StartupCase> {};

TEST_P(Startup, FailsWithItsMessageAndStatus1)
{
	const StartupCase &c = GetParam();
	const fs::path dir = make_run_dir();
	c.setup(dir);
	ASSERT_EQ(wait_exit(start(dir, c.env)), 1) << slurp(dir / "stderr");

	const std::string out = slurp(dir / "stdout"), err = slurp(dir / "stderr");
	if (c.stdout_is != nullptr) {
		EXPECT_EQ(out, c.stdout_is);
	}
	if (c.stdout_starts != nullptr) {
		EXPECT_EQ(out.substr(0, strlen(c.stdout_starts)), c.stdout_starts) << out;
	}
	if (c.stderr_has != nullptr) {
		EXPECT_NE(err.find(c.stderr_has), std::string::npos) << err;
	}
	EXPECT_EQ(out.find("g: "), std::string::npos);
	fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, Startup, testing::ValuesIn(startup_cases),
                         [](const auto &info) { return std::string(info.param.name); });

static int count_trace_lines_in(const std::string &out)
{
	int n = 0;
	for (size_t at = 0; (at = out.find("g: u=", at)) != std::string::npos; at++)
		n++;
	return n;
}

static int count_trace_lines(const fs::path &dir) { return count_trace_lines_in(slurp(dir / "stdout")); }

// The program's 500 x 500 frame as 0xRRGGBB: grey, with text inside the
// box at (100, 100) and nowhere else.
static void expect_program_frame(const std::vector<uint32_t> &px)
{
	ASSERT_EQ(px.size(), 500u * 500u);
	const uint32_t grey = px[0];
	EXPECT_NEAR((int)(grey & 0xFF), 77, 1);
	int lit = 0;
	for (int y = 0; y < 500; y++)
		for (int x = 0; x < 500; x++)
			if (px[(size_t)y * 500 + x] != grey) {
				ASSERT_TRUE(x >= 100 && x < 200 && y >= 100 && y < 200) << x << "," << y;
				lit++;
			}
	EXPECT_GT(lit, 100);
}

// A running program and its window on the test's X display.
class Running : public testing::Test {
protected:
	fs::path dir;
	pid_t pid = -1;
	Display *dpy = nullptr;
	Window win = 0;

	void SetUp() override
	{
		dpy = open_display();
		ASSERT_NE(dpy, nullptr) << "no X display";
		dir = make_run_dir();
		pid = start(dir);
		// Generous: a loaded machine (the sanitizer build, valgrind in a
		// parallel test) can take seconds to start the program.
		win = wait_for_frame(dpy, pid, 60s);
		ASSERT_NE(win, 0u) << "no frame from the program\n" << slurp(dir / "stderr");
	}
	void TearDown() override
	{
		if (pid > 0 && running(pid)) {
			kill(pid, SIGKILL);
			wait_exit(pid);
		}
		if (dpy != nullptr)
			XCloseDisplay(dpy);
		fs::remove_all(dir);
	}

	std::vector<uint32_t> capture(int w = 500, int h = 500) { return window_pixels(dpy, win, w, h); }

	void close_window()
	{
		XEvent ev{};
		ev.xclient.type = ClientMessage;
		ev.xclient.window = win;
		ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
		ev.xclient.format = 32;
		ev.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
		ev.xclient.data.l[1] = CurrentTime;
		XSendEvent(dpy, win, False, NoEventMask, &ev);
		XFlush(dpy);
	}
};

TEST_F(Running, ShowsTheFrameAndQuitsCleanlyOnSigterm)
{
	expect_program_frame(capture());

	end_process(pid, 15s);
	EXPECT_EQ(wait_exit(pid), 0);
	EXPECT_EQ(count_trace_lines(dir), 10);
	EXPECT_EQ(slurp(dir / "stderr"), "");
	int w, h, ch;
	ASSERT_TRUE(stbi_info((dir / "atlas.png").c_str(), &w, &h, &ch));
	EXPECT_EQ(w, 128 * 13);
	EXPECT_EQ(h, 4 * 14);
	EXPECT_EQ(ch, 1);
}

TEST_F(Running, KeysAndResizeLeaveItWaitingAndClosingEndsIt)
{
	const std::vector<uint32_t> before = capture();
	XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
	for (KeySym k : {XK_a, XK_Escape, XK_space, XK_Return}) {
		const KeyCode code = XKeysymToKeycode(dpy, k);
		XTestFakeKeyEvent(dpy, code, True, 0);
		XTestFakeKeyEvent(dpy, code, False, 0);
	}
	XSync(dpy, False);
	std::this_thread::sleep_for(300ms);
	ASSERT_TRUE(running(pid));
	EXPECT_EQ(capture(), before);

	XResizeWindow(dpy, win, 640, 420);
	XSync(dpy, False);
	std::this_thread::sleep_for(300ms);
	ASSERT_TRUE(running(pid));
	EXPECT_EQ(capture(500, 420), std::vector<uint32_t>(before.begin(), before.begin() + 500 * 420));

	close_window();
	EXPECT_EQ(wait_exit(pid), 0);
	EXPECT_EQ(count_trace_lines(dir), 10); // never redrawn
}

// The program on a context SDL makes through EGL, which start-up accepts
// although GLEW, built for GLX, finds no GLX display there: the frame, the
// trace lines and atlas.png are those of the GLX context.
TEST(Egl, GivesTheFrameTraceAndAtlasOfGlx)
{
	struct Run {
		std::vector<uint32_t> frame;
		std::string out, err, atlas, maps;
		int status;
	};
	auto run = [](const std::vector<std::string> &env) {
		Run r;
		Display *dpy = open_display();
		EXPECT_NE(dpy, nullptr) << "no X display";
		const fs::path dir = make_run_dir();
		const pid_t pid = start(dir, env);
		const Window win = dpy != nullptr ? wait_for_frame(dpy, pid, 60s) : 0;
		if (win != 0) {
			r.frame = window_pixels(dpy, win, 500, 500);
			r.maps = slurp("/proc/" + std::to_string(pid) + "/maps");
		}
		end_process(pid, 15s);
		r.status = wait_exit(pid);
		r.out = slurp(dir / "stdout");
		r.err = slurp(dir / "stderr");
		r.atlas = slurp(dir / "atlas.png");
		if (dpy != nullptr)
			XCloseDisplay(dpy);
		fs::remove_all(dir);
		return r;
	};
	const Run glx = run({}), egl = run({"SDL_VIDEO_X11_FORCE_EGL=1"});
	ASSERT_EQ(egl.status, 0) << egl.out << egl.err;
	// SDL loads the EGL dispatcher only for an EGL context.
	EXPECT_EQ(glx.maps.find("/libEGL.so"), std::string::npos);
	EXPECT_NE(egl.maps.find("/libEGL.so"), std::string::npos) << "SDL made no EGL context";
	expect_program_frame(glx.frame);
	EXPECT_TRUE(egl.frame == glx.frame);
	EXPECT_EQ(egl.out, glx.out);
	EXPECT_EQ(count_trace_lines_in(egl.out), 10);
	EXPECT_EQ(egl.err, "");
	EXPECT_FALSE(glx.atlas.empty());
	EXPECT_TRUE(egl.atlas == glx.atlas);
}

// Under a file-size limit smaller than atlas.png the write fails: one line
// says why, the frame is drawn and the run ends normally, and no part of
// a PNG is left behind. The limit's signal would otherwise end it.
TEST(FileSizeLimit, AtlasPngFailsOnceAndTheFrameIsStillDrawn)
{
	Display *dpy = open_display();
	ASSERT_NE(dpy, nullptr) << "no X display";
	const fs::path dir = make_run_dir();
	const pid_t pid = start(dir, {}, nullptr, 50 * 1024);
	const Window win = wait_for_frame(dpy, pid, 60s);
	ASSERT_NE(win, 0u) << "no frame from the program\n" << slurp(dir / "stderr");
	expect_program_frame(window_pixels(dpy, win, 500, 500));
	end_process(pid, 15s);
	EXPECT_EQ(wait_exit(pid), 0);
	XCloseDisplay(dpy);

	EXPECT_EQ(slurp(dir / "stderr"), "atlastext: Cannot write ./atlas.png: File too large\n");
	EXPECT_EQ(count_trace_lines(dir), 10);
	EXPECT_EQ(fs::file_size(dir / "atlas.png"), 0u);
	fs::remove_all(dir);
}

// A process that holds a lock on atlas.png for as long as it likes, as
// `flock atlas.png sleep 20` does, neither holds the frame back nor keeps
// SIGTERM from ending the program: the write fails with one line, the
// file is left as the other had it, and the run ends normally.
TEST(AtlasPngLock, AnotherProcessHoldingItDelaysNeitherTheFrameNorTheEnd)
{
	Display *dpy = open_display();
	ASSERT_NE(dpy, nullptr) << "no X display";
	const fs::path dir = make_run_dir();
	int ready[2];
	ASSERT_EQ(pipe(ready), 0);
	const pid_t holder = fork();
	if (holder == 0) {
		const int fd = open((dir / "atlas.png").c_str(), O_RDWR | O_CREAT, 0644);
		if (fd == -1 || flock(fd, LOCK_EX) != 0 || write(ready[1], "l", 1) != 1)
			_exit(1);
		pause();
		_exit(0);
	}
	char c = 0;
	const bool locked = read(ready[0], &c, 1) == 1;
	close(ready[0]);
	close(ready[1]);
	const pid_t pid = locked ? start(dir) : -1;
	const Window win = locked ? wait_for_frame(dpy, pid, 30s) : 0;
	std::vector<uint32_t> px;
	if (win != 0)
		px = window_pixels(dpy, win, 500, 500);
	const int status = pid != -1 ? (end_process(pid, 15s), wait_exit(pid)) : -1;
	kill(holder, SIGKILL);
	waitpid(holder, nullptr, 0);
	XCloseDisplay(dpy);

	ASSERT_TRUE(locked);
	ASSERT_NE(win, 0u) << "no frame from the program\n" << slurp(dir / "stderr");
	expect_program_frame(px);
	EXPECT_EQ(status, 0);
	EXPECT_EQ(slurp(dir / "stderr"), "atlastext: Cannot write ./atlas.png: Resource temporarily unavailable\n");
	EXPECT_EQ(count_trace_lines(dir), 10);
	EXPECT_EQ(fs::file_size(dir / "atlas.png"), 0u);
	fs::remove_all(dir);
}

// run_headless, which make run and memcheck start the program with: it
// saves the first frame and ends the program cleanly, with its status.
TEST(RunHeadless, SavesTheFirstFrameThenEndsTheProgram)
{
	const fs::path dir = make_run_dir();
	ASSERT_EQ(wait_exit(start(dir, {}, RUN_HEADLESS), 60s), 0) << slurp(dir / "stderr");
	EXPECT_EQ(count_trace_lines(dir), 10);
	EXPECT_EQ(slurp(dir / "stderr"), "");

	int w = 0, h = 0, ch = 0;
	uint8_t *png = stbi_load((dir / "screenshot.png").c_str(), &w, &h, &ch, 3);
	ASSERT_NE(png, nullptr) << "no screenshot.png";
	std::vector<uint32_t> px;
	for (int i = 0; i < w * h; i++)
		px.push_back((uint32_t)png[3 * i] << 16 | (uint32_t)png[3 * i + 1] << 8 | png[3 * i + 2]);
	stbi_image_free(png);
	expect_program_frame(px);
	fs::remove_all(dir);
}

TEST(RunHeadless, PassesOnTheStatusOfAProgramThatShowsNoFrame)
{
	const fs::path dir = make_run_dir();
	fs::remove(dir / "monospace.ttf");
	EXPECT_EQ(wait_exit(start(dir, {}, RUN_HEADLESS), 60s), 1);
	EXPECT_FALSE(fs::exists(dir / "screenshot.png"));
	EXPECT_NE(slurp(dir / "stderr").find("Cannot open file ./monospace.ttf"), std::string::npos);
	fs::remove_all(dir);
}
