// Starts a program on the X display and, once its window shows its first
// frame, saves the window as screenshot.png in the working directory and
// sends SIGTERM, again until it exits, which SDL turns into the quit event.
// Exits with the program's status, or 128 + the signal that ended it.
// Usage: run_headless PROGRAM [ARGS...]
#include "xwindow.hpp"

#include <stb_image_write.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace std::chrono_literals;

static bool save_window(Display *dpy, Window win, const char *path)
{
	XWindowAttributes attr;
	if (!XGetWindowAttributes(dpy, win, &attr))
		return false;
	const std::vector<uint32_t> px = window_pixels(dpy, win, attr.width, attr.height);
	if (px.empty())
		return false;
	std::vector<uint8_t> rgb;
	rgb.reserve(px.size() * 3);
	for (uint32_t p : px)
		rgb.insert(rgb.end(), {(uint8_t)(p >> 16), (uint8_t)(p >> 8), (uint8_t)p});
	return stbi_write_png(path, attr.width, attr.height, 3, rgb.data(), attr.width * 3) != 0;
}

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: run_headless PROGRAM [ARGS...]\n");
		return 2;
	}
	const pid_t pid = fork();
	if (pid == 0) {
		execvp(argv[1], argv + 1);
		perror(argv[1]);
		_exit(127);
	}
	Display *dpy = open_display();
	if (dpy == nullptr) {
		fprintf(stderr, "run_headless: no X display\n");
		kill(pid, SIGKILL);
	} else if (const Window win = wait_for_frame(dpy, pid, 240s)) { // valgrind is slow to start
		if (!save_window(dpy, win, "screenshot.png"))
			fprintf(stderr, "run_headless: could not save screenshot.png\n");
		end_process(pid, 240s, dpy, win); // valgrind is slow to quit too
	} else if (!exited(pid)) {
		fprintf(stderr, "run_headless: no frame from %s\n", argv[1]);
		kill(pid, SIGKILL);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	if (dpy != nullptr)
		XCloseDisplay(dpy);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
