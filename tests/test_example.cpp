// The host examples as processes: each opens its own window and
// core-profile context and draws; the frames are read back from the X
// server, and the UI example's text field is driven by xdotool's keys and
// clicks.
#include "gl_window.hpp"
#include "rundir.hpp"

#include <gtest/gtest.h>

#include "xwindow.hpp" // after gtest: X11's macros clash with its names

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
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
	// The text field's text inside its box.
	const Band title = {160, 10, 320, 50, 0xFFC828, 100}, body = {20, 60, 322, 195, 0xC8C8D2, 200},
	           label = {300, 210, 450, 240, 0x5AC8FF, 3}, field = {20, 210, 280, 240, 0xE0E0F4, 10};
	for (const Band &b : {title, body, label, field}) {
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
	EXPECT_TRUE(near(px[(size_t)235 * UW + 275], 0x2A2A3A)) << "the field's own fill";
	// The file names, in green over the grey sizes and headings, each in
	// its row inside its 80-pixel cell from 338, the long ones cut with an
	// ellipsis to one line: nothing of them wraps below the last row.
	for (int top = 80; top < 200; top += 18) {
		int inside = 0, outside = 0;
		for (int y = top; y < top + 18; y++)
			for (int x = 322; x < UW; x++) {
				const uint32_t p = px[(size_t)y * UW + x];
				if ((int)(p >> 8 & 0xFF) - (int)(p >> 16) > 30)
					(x >= 338 && x < 418 && top < 170 ? inside : outside)++;
			}
		EXPECT_GT(inside, top < 170 ? 40 : -1) << "the file name at " << top;
		EXPECT_EQ(outside, 0) << "the file name at " << top;
	}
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

// The UI example's text field as examples/ui.cpp sets it: its box, where
// its text starts, its colours, its text to begin with (Latin with the
// "ffi" ligature, Hebrew with points, a decomposed é), its font, the sans
// at 16 pixels (its fallbacks hold none of the text's characters), and
// its left-to-right paragraph.
namespace field {
constexpr ren_rect box = {20, 210, 260, 30};
constexpr float pad = 6;
constexpr uint32_t bg = 0x2A2A3A, highlight = 0x325AA0, caret = 0xFFFFFF;
constexpr ren_color ink = {224, 224, 244, 255};
const std::string initial = "office \u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd cafe\u0301";
// The part of the window the test reads: the field and what lies above it.
constexpr int W = box.x + box.w, H = box.y + box.h;

// What the field shows: its text, the caret (offset and side) and the
// selection's other end.
struct State {
	std::string text;
	size_t caret, anchor;
	int trailing;
};

// A frame of the window's top-left W x H pixels, 0xRRGGBB, top row first.
using Frame = std::vector<uint32_t>;

// The font the example sets the field in, and how a frame of a state
// should look, worked out from the queries and a draw of the text of the
// test's own in a GL context of its own, as the example draws: the box
// filled, the selection's rectangles filled with edges rounded to pixels,
// the text over them, then the caret a pixel wide in the column holding
// its x, full height, and a split caret's second one in the lower half.
struct Model {
	GlFixture gl{W, H};
	ren_font *font = gl.r != nullptr ? ren_font_open(gl.r, SANS_FONT, 16) : nullptr;
	ren_style style{};
	float x = 0, y = 0; // where the text is drawn (it never scrolls here)
	Model()
	{
		style.color = ink;
		style.clip = &box;
		style.direction = REN_DIR_LTR;
		ren_metrics m{};
		ren_font_metrics(font, &m);
		x = box.x + pad;
		y = box.y + std::round((box.h - m.line_height) / 2);
	}

	// The state after a click at window pixel (px, py), nothing held.
	State click(const State &s, int px, int py)
	{
		ren_hit h{};
		EXPECT_EQ(ren_hit_test(font, s.text.c_str(), &style, px - x, py - y, &h), 0) << ren_strerror();
		return {s.text, h.offset, h.offset, h.trailing};
	}

	// The caret's window column, rows [top, bottom), and the second caret's
	// column (-1 for none).
	struct Caret {
		int x, top, bottom, x2;
	};
	Caret caret(const State &s)
	{
		ren_caret_info c{};
		EXPECT_EQ(ren_caret(font, s.text.c_str(), &style, s.caret, s.trailing, &c), 0) << ren_strerror();
		return {(int)std::floor(x + c.x), (int)std::lround(y + c.top), (int)std::lround(y + c.bottom),
		        c.split ? (int)std::floor(x + c.x2) : -1};
	}

	// The selection's rectangles in window pixels, inside the box.
	std::vector<ren_rect> selection(const State &s)
	{
		const size_t a = std::min(s.caret, s.anchor), b = std::max(s.caret, s.anchor);
		const int n = ren_selection(font, s.text.c_str(), &style, a, b, nullptr, 0);
		EXPECT_GE(n, 0) << ren_strerror();
		std::vector<ren_rectf> r((size_t)std::max(n, 0));
		ren_selection(font, s.text.c_str(), &style, a, b, r.data(), n);
		std::vector<ren_rect> out;
		for (const ren_rectf &f : r) {
			const int x0 = std::max<int>(box.x, std::lround(x + f.x)),
			          x1 = std::min<int>(box.x + box.w, std::lround(x + f.x + f.w));
			const int y0 = std::lround(y + f.y), y1 = std::lround(y + f.y + f.h);
			if (x1 > x0)
				out.push_back({x0, y0, x1 - x0, y1 - y0});
		}
		return out;
	}

	// The text alone on the box's fill, as this process draws it.
	Frame text(const std::string &t)
	{
		glViewport(0, 0, W, H);
		glClearColor((bg >> 16) / 255.0f, (bg >> 8 & 0xFF) / 255.0f, (bg & 0xFF) / 255.0f, 1);
		glClear(GL_COLOR_BUFFER_BIT);
		EXPECT_EQ(ren_draw(font, t.c_str(), x, y, &style), 0) << ren_strerror();
		EXPECT_EQ(ren_flush(gl.r), 0) << ren_strerror();
		std::vector<uint8_t> rgba((size_t)W * H * 4);
		glFinish();
		glPixelStorei(GL_PACK_ALIGNMENT, 4);
		glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
		Frame px((size_t)W * H);
		for (int row = 0; row < H; row++)
			for (int col = 0; col < W; col++) {
				const uint8_t *p = &rgba[((size_t)(H - 1 - row) * W + col) * 4];
				px[(size_t)row * W + col] = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
			}
		return px;
	}
};

// What a frame of a state must hold, and where a frame differs from it.
struct Expected {
	State state;
	Model::Caret caret;
	std::vector<ren_rect> selection;
	Frame text;

	// Empty when the frame shows the state: the caret's column lit over
	// the line and a second caret's over the lower half; the selection's
	// rectangles filled (their top row, above the glyphs); every other
	// pixel of the box as the text drawn alone.
	std::string mismatch(const Frame &px) const
	{
		if (px.size() != text.size())
			return "no frame";
		std::ostringstream why;
		auto at = [&](int col, int row) { return px[(size_t)row * W + col]; };
		std::vector<bool> masked((size_t)W * H);
		int unlit = 0, unlit2 = 0, unfilled = 0;
		const int mid = (caret.top + caret.bottom) / 2;
		for (int row = caret.top; row < caret.bottom; row++) {
			masked[(size_t)row * W + caret.x] = true;
			unlit += !near(at(caret.x, row), field::caret);
			if (caret.x2 >= 0 && row >= mid) {
				masked[(size_t)row * W + caret.x2] = true;
				unlit2 += !near(at(caret.x2, row), field::caret);
			}
		}
		if (unlit > 0)
			why << "the caret's column " << caret.x << " unlit in " << unlit << " rows; ";
		if (unlit2 > 0)
			why << "the second caret's column " << caret.x2 << " unlit in " << unlit2 << " rows; ";
		for (const ren_rect &r : selection)
			for (int row = r.y; row < r.y + r.h; row++)
				for (int col = r.x; col < r.x + r.w; col++) {
					if (row == r.y && !masked[(size_t)row * W + col])
						unfilled += !near(at(col, row), highlight);
					masked[(size_t)row * W + col] = true;
				}
		if (unfilled > 0)
			why << unfilled << " columns of the selection unfilled; ";
		int differ = 0, first = -1;
		for (int row = box.y; row < box.y + box.h; row++)
			for (int col = box.x; col < box.x + box.w; col++) {
				const size_t i = (size_t)row * W + col;
				if (!masked[i] && !near(px[i], text[i]) && differ++ == 0)
					first = (int)i;
			}
		if (differ > 0)
			why << differ << " pixels unlike the text drawn alone, the first at (" << first % W << ", "
			    << first / W << "): " << std::hex << px[(size_t)first] << " for " << text[(size_t)first];
		return why.str();
	}
};

// Runs xdotool with args, within 10 seconds; true when it succeeded.
static bool xdotool(const std::vector<std::string> &args)
{
	std::vector<std::string> all = {"timeout", "10", "xdotool"};
	all.insert(all.end(), args.begin(), args.end());
	std::vector<char *> argv;
	for (std::string &a : all)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	const pid_t pid = fork();
	if (pid == 0) {
		execvp(argv[0], argv.data());
		_exit(127);
	}
	int status = 0;
	return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
} // namespace field

// The UI example's text field, driven as a person would by xdotool's
// clicks and keys: after each, the frame is read until it shows what the
// queries say the field should (the caret where ren_caret puts it, the
// highlight where ren_selection does, the text as this process draws it),
// or for at most 10 seconds.
TEST(Example, UiTextFieldFollowsClicksAndKeys)
{
	using namespace field;
	auto owned = std::make_unique<Model>();
	Model &model = *owned;
	ASSERT_TRUE(model.gl.window.ok());
	ASSERT_NE(model.font, nullptr) << ren_strerror();

	// The steps, each an xdotool command (with the window's id for %w)
	// and the state it leads to, worked out before the example starts so
	// that the test's window is gone by then.
	struct Step {
		std::string what;
		std::vector<std::string> xdo;
		Expected want;
	};
	std::vector<Step> steps;
	State s = {initial, initial.size(), initial.size(), 1};
	auto add = [&](const std::string &what, std::vector<std::string> xdo, const State &next) {
		EXPECT_TRUE(steps.empty() || next.text != s.text || next.caret != s.caret || next.anchor != s.anchor ||
		            next.trailing != s.trailing)
		    << what << ": each step changes the field, so that its frame shows the step was taken";
		s = next;
		steps.push_back({what, std::move(xdo),
		                 {next, model.caret(next), model.selection(next), model.text(next.text)}});
		// All of it inside the box, where the frames are compared.
		const Model::Caret &c = steps.back().want.caret;
		auto inside = [](int col, int top, int bottom) {
			return col >= box.x && col < box.x + box.w && top >= box.y && bottom <= box.y + box.h && top < bottom;
		};
		EXPECT_TRUE(inside(c.x, c.top, c.bottom) && (c.x2 < 0 || inside(c.x2, c.top, c.bottom))) << what;
		for (const ren_rect &r : steps.back().want.selection)
			EXPECT_TRUE(inside(r.x, r.y, r.y + r.h) && inside(r.x + r.w - 1, r.y, r.y + r.h)) << what;
	};
	add("the first frame", {}, s);
	// Clicks at the line's middle row: inside the ligature, inside the
	// Hebrew word, just left of the Hebrew run (the split caret where the
	// directions meet), left of the text and past its end.
	const int row = (int)model.y + 8;
	auto caret_x = [&](size_t offset, int trailing) {
		ren_caret_info c{};
		EXPECT_EQ(ren_caret(model.font, s.text.c_str(), &model.style, offset, trailing, &c), 0);
		return model.x + c.x;
	};
	const size_t hebrew = 7, hebrew_end = 21;
	const float ffi = caret_x(1, 0) + (caret_x(4, 0) - caret_x(1, 0)) * 0.4f;
	const float word = (caret_x(hebrew, 0) + caret_x(hebrew_end, 1)) / 2;
	const float split = std::min(caret_x(hebrew, 1), caret_x(hebrew_end, 1)) - 1;
	for (const auto &[what, px] : std::vector<std::pair<std::string, int>>{
	         {"a click inside the ligature", (int)ffi},
	         {"a click inside the Hebrew word", (int)word},
	         {"a click just left of the Hebrew", (int)split},
	         {"a click left of the text", box.x + 2},
	         {"a click past the text's end", box.x + box.w - 4}}) {
		add(what, {"mousemove", "--window", "%w", "--sync", std::to_string(px), std::to_string(row), "click", "1"},
		    model.click(s, px, row));
	}
	EXPECT_EQ(s.caret, initial.size());
	const auto split_step = std::find_if(steps.begin(), steps.end(), [](const Step &st) {
		return st.what == "a click just left of the Hebrew";
	});
	EXPECT_GE(split_step->want.caret.x2, 0) << "where the directions meet, a second caret";
	// Selecting by word from the end, twice: the decomposed é's word, then
	// the Hebrew word and the space after it too.
	for (int i = 0; i < 2; i++)
		add("Shift+Ctrl+Left", {"key", "shift+ctrl+Left"},
		    {s.text, ren_offset_prev(s.text.c_str(), s.caret, REN_BY_WORD), s.anchor, 0});
	// Shift and a click inside the ligature: the selection reaches from
	// there to the end, through the Hebrew.
	add("Shift+click", {"keydown", "shift", "mousemove", "--window", "%w", "--sync", std::to_string((int)ffi),
	                    std::to_string(row), "click", "1", "keyup", "shift"},
	    [&] {
		    State next = model.click(s, (int)ffi, row);
		    next.anchor = s.anchor;
		    return next;
	    }());
	EXPECT_NE(steps.back().want.selection.size(), 0u);
	// A drag from inside the Hebrew word to left of the text: the Latin and
	// the Hebrew word's first letters, which lie at its right, apart.
	add("a drag", {"mousemove", "--window", "%w", "--sync", std::to_string((int)word), std::to_string(row),
	               "mousedown", "1", "mousemove", "--window", "%w", "--sync", std::to_string(box.x + 2),
	               std::to_string(row), "mouseup", "1"},
	    [&] {
		    State next = model.click(s, box.x + 2, row);
		    next.anchor = model.click(s, (int)word, row).caret;
		    return next;
	    }());
	EXPECT_GT(steps.back().want.selection.size(), 1u);
	add("Home", {"key", "Home"}, {s.text, 0, 0, 0});
	add("typing", {"type", "An "}, {"An " + s.text, 3, 3, 1});
	add("Ctrl+Right", {"key", "ctrl+Right"}, [&] {
		const size_t to = ren_offset_next(s.text.c_str(), s.caret, REN_BY_WORD);
		return State{s.text, to, to, 0};
	}());
	for (const char *key : {"Right", "Right", "Left"})
		add(key, {"key", key}, [&] {
			int trailing = 0;
			const size_t to = ren_offset_visual(model.font, s.text.c_str(), &model.style, s.caret, s.trailing,
			                                    key[0] == 'L' ? -1 : 1, &trailing);
			return State{s.text, to, to, trailing};
		}());
	add("End", {"key", "End"}, {s.text, s.text.size(), s.text.size(), 1});
	// Backspace takes the whole grapheme e + U+0301, Delete the "A".
	const std::string cut = s.text.substr(0, s.text.size() - 3);
	add("Backspace", {"key", "BackSpace"}, {cut, cut.size(), cut.size(), 0});
	add("Home, Delete", {"key", "Home", "Delete"}, {cut.substr(1), 0, 0, 0});
	owned.reset(); // its window closed before the example's opens
	if (HasFailure())
		return;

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
	EXPECT_NE(win, 0u) << "no frame";
	// Keys go to the window with the input focus; there is no window
	// manager to give it.
	const std::string id = std::to_string(win);
	EXPECT_TRUE(win != 0 && xdotool({"windowfocus", "--sync", id}));
	for (const Step &step : steps) {
		if (win == 0 || HasFailure())
			break;
		std::vector<std::string> args = step.xdo;
		for (std::string &a : args)
			a = a == "%w" ? id : a;
		EXPECT_TRUE(args.empty() || xdotool(args)) << step.what;
		std::string why = "no frame";
		for (auto end = std::chrono::steady_clock::now() + 10s;
		     !why.empty() && !exited(pid) && std::chrono::steady_clock::now() < end;) {
			why = step.want.mismatch(window_pixels(dpy, win, field::W, field::H));
			if (!why.empty())
				std::this_thread::sleep_for(20ms);
		}
		EXPECT_EQ(why, "") << step.what << ": caret " << step.want.state.caret << " trailing "
		                   << step.want.state.trailing << ", anchor " << step.want.state.anchor;
	}
	XCloseDisplay(dpy);
	end_process(pid, 15s);
	int status = 0;
	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
	fs::remove_all(dir);
}
