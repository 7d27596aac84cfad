// The host example as a process: it opens its own window and core-profile
// context and draws its two strings; they are read back from the X server.
#include "rundir.hpp"

#include <gtest/gtest.h>

#include "xwindow.hpp" // after gtest: X11's macros clash with its names

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

// As examples/host.cpp draws them: a 480 x 160 window, the first string
// in the 50 pixel rows from 20, the second in those from 100.
constexpr int W = 480, H = 160;
struct Line {
	int top;
	uint32_t color; // 0xRRGGBB
};
constexpr Line lines[] = {{20, 0xFFC828}, {100, 0x5AC8FF}};

static bool near(uint32_t a, uint32_t b)
{
	for (int shift : {0, 8, 16})
		if (std::abs((int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF)) > 3)
			return false;
	return true;
}

TEST(Example, HostDrawsItsTwoStringsInTheirColours)
{
	const fs::path dir = make_run_dir();
	const pid_t pid = fork();
	if (pid == 0) {
		if (chdir(dir.c_str()) != 0 || !freopen("stderr", "w", stderr))
			_exit(127);
		execl(EXAMPLE_HOST, EXAMPLE_HOST, SANS_FONT, (char *)nullptr);
		_exit(127);
	}
	Display *dpy = open_display();
	ASSERT_NE(dpy, nullptr);
	const Window win = wait_for_frame(dpy, pid, 60s);
	std::vector<uint32_t> px;
	if (win != 0)
		px = window_pixels(dpy, win, W, H);
	XCloseDisplay(dpy);
	end_process(pid, 15s);
	int status = 0;
	waitpid(pid, &status, 0);
	ASSERT_FALSE(px.empty()) << "no frame";
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

	// Each band holds its own string's colour, at full coverage in the
	// stems, across most of the box, and none of the other string's; the
	// rest of the window is the clear colour.
	for (const Line &l : lines) {
		const uint32_t other = (&l == &lines[0] ? lines[1] : lines[0]).color;
		int own = 0, foreign = 0, left = W, right = 0;
		for (int y = l.top; y < l.top + 50; y++)
			for (int x = 0; x < W; x++) {
				const uint32_t p = px[(size_t)y * W + x];
				if (near(p, l.color)) {
					own++;
					left = std::min(left, x), right = std::max(right, x);
				}
				foreign += near(p, other);
			}
		EXPECT_GT(own, 80) << std::hex << l.color;
		EXPECT_EQ(foreign, 0) << std::hex << l.color;
		EXPECT_LT(left, 40) << std::hex << l.color;
		EXPECT_GT(right, 200) << std::hex << l.color;
	}
	EXPECT_TRUE(near(px[0], 0x1A1A26)) << std::hex << px[0];
	EXPECT_TRUE(near(px[(size_t)(H - 1) * W + W - 1], 0x1A1A26));
	fs::remove_all(dir);
}

// The UI example: a title, a body in another size and colour, a button
// with a label in a second font clipped to it, drawn every frame. Each is
// in its band in its colour; the label's colour is inside the button only.
TEST(Example, UiDrawsTitleBodyAndClippedLabel)
{
	constexpr int UW = 480, UH = 260;
	const fs::path dir = make_run_dir();
	const pid_t pid = fork();
	if (pid == 0) {
		if (chdir(dir.c_str()) != 0 || !freopen("stderr", "w", stderr))
			_exit(127);
		execl(EXAMPLE_UI, EXAMPLE_UI, SANS_FONT, MONO_FONT_FILE, (char *)nullptr);
		_exit(127);
	}
	Display *dpy = open_display();
	ASSERT_NE(dpy, nullptr);
	const Window win = wait_for_frame(dpy, pid, 60s);
	std::vector<uint32_t> px;
	if (win != 0) {
		std::this_thread::sleep_for(200ms); // a few frames on
		px = window_pixels(dpy, win, UW, UH);
	}
	XCloseDisplay(dpy);
	end_process(pid, 15s);
	int status = 0;
	waitpid(pid, &status, 0);
	ASSERT_FALSE(px.empty()) << "no frame";
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

	struct Band {
		int x0, y0, x1, y1;
		uint32_t color;
		int at_least;
	};
	// The title centred; the body wrapped to its 300-pixel column, then the
	// Arabic and Devanagari line.
	// The label's stems, at quarter-pixel pens, cover two columns each in
	// part: its pixels of the full colour are its horizontal strokes.
	const Band title = {160, 10, 320, 50, 0xFFC828, 100}, body = {20, 60, 322, 195, 0xC8C8D2, 200},
	           label = {300, 210, 450, 240, 0x5AC8FF, 3};
	for (const Band &b : {title, body, label}) {
		int inside = 0, outside = 0;
		for (int y = 0; y < UH; y++)
			for (int x = 0; x < UW; x++) {
				if (!near(px[(size_t)y * UW + x], b.color))
					continue;
				(x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1 ? inside : outside)++;
			}
		EXPECT_GT(inside, b.at_least) << std::hex << b.color;
		EXPECT_EQ(outside, 0) << std::hex << b.color;
	}
	EXPECT_TRUE(near(px[0], 0x1A1A26)) << std::hex << px[0];
	EXPECT_TRUE(near(px[(size_t)235 * UW + 445], 0x404059)) << "the button's own fill";
	// The Arabic line and the Devanagari one have ink of their own below
	// the paragraph.
	for (int top : {138, 156}) {
		int ink = 0;
		for (int y = top; y < top + 18; y++)
			for (int x = 20; x < 322; x++)
				ink += (px[(size_t)y * UW + x] >> 16) > 0x60;
		EXPECT_GT(ink, 40) << "the line at " << top;
	}
	fs::remove_all(dir);
}
