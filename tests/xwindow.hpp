// Finding a process's window on the X display, reading its pixels and
// waiting for its first frame, for the tests, benchmarks and tools that run
// the program as a process.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

// Windows of other processes come and go while they are looked at; the
// errors that raises are expected, not fatal.
inline int ignore_x_error(Display *, XErrorEvent *) { return 0; }

inline Display *open_display()
{
	XSetErrorHandler(ignore_x_error);
	return XOpenDisplay(nullptr);
}

// The top-level window whose _NET_WM_PID is pid, or 0 when there is none yet.
inline Window window_of(Display *dpy, pid_t pid)
{
	const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
	Window root, parent, *kids = nullptr, found = 0;
	unsigned n = 0;
	XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n);
	for (unsigned i = 0; i < n && found == 0; i++) {
		Atom type;
		int format;
		unsigned long count, after;
		unsigned char *prop = nullptr;
		if (XGetWindowProperty(dpy, kids[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
		                       &count, &after, &prop) == Success && prop != nullptr) {
			if (count == 1 && *(unsigned long *)prop == (unsigned long)pid)
				found = kids[i];
			XFree(prop);
		}
	}
	if (kids != nullptr)
		XFree(kids);
	return found;
}

// The w x h pixels at the window's top-left as 0xRRGGBB, or nothing while
// the window is not viewable.
inline std::vector<uint32_t> window_pixels(Display *dpy, Window win, int w, int h)
{
	XWindowAttributes attr;
	if (!XGetWindowAttributes(dpy, win, &attr) || attr.map_state != IsViewable)
		return {};
	XImage *img = XGetImage(dpy, win, 0, 0, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
	if (img == nullptr)
		return {};
	std::vector<uint32_t> px;
	px.reserve((size_t)w * h);
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++)
			px.push_back((uint32_t)XGetPixel(img, x, y) & 0xFFFFFF);
	XDestroyImage(img);
	return px;
}

// Whether the child process pid has ended, without reaping it: its status
// is left for the caller's waitpid.
inline bool exited(pid_t pid)
{
	siginfo_t info{};
	return waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

// Ends the child process pid with SIGTERM, sent again every second until
// it exits, and with SIGKILL after timeout; it is left to be waited for.
// SDL turns the signal into the quit event through a flag its event loop
// reads before it waits: a signal that lands between the two is seen only
// at the next wakeup, which a program waiting for nothing else never gets.
// Given its window win on dpy, the signal is sent again only while the
// window is there: a program that took the quit destroys its window before
// SDL gives the signal its default action back, and a signal after that
// would end it halfway through its exit (valgrind's leak check at a
// program's exit can take longer than a second on a loaded machine).
inline void end_process(pid_t pid, std::chrono::seconds timeout = std::chrono::seconds(240), Display *dpy = nullptr,
                        Window win = 0)
{
	for (auto n = timeout.count(); n > 0 && !exited(pid); n--) {
		XWindowAttributes attr;
		if (n == timeout.count() || dpy == nullptr || XGetWindowAttributes(dpy, win, &attr) != 0)
			kill(pid, SIGTERM);
		for (int t = 0; t < 100 && !exited(pid); t++)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	if (!exited(pid))
		kill(pid, SIGKILL);
}

// The window of the child process pid once it shows its first frame (it is
// black until then), polled every poll; 0 when the process ends or timeout
// passes first.
inline Window wait_for_frame(Display *dpy, pid_t pid, std::chrono::steady_clock::duration timeout,
                             std::chrono::steady_clock::duration poll = std::chrono::milliseconds(10))
{
	const auto end = std::chrono::steady_clock::now() + timeout;
	while (!exited(pid) && std::chrono::steady_clock::now() < end) {
		if (const Window w = window_of(dpy, pid)) {
			const std::vector<uint32_t> px = window_pixels(dpy, w, 1, 1);
			if (!px.empty() && px[0] != 0)
				return w;
		}
		std::this_thread::sleep_for(poll);
	}
	return 0;
}
