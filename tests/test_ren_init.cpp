// Renderer start-up failures, in process. Each test runs in a process of
// its own, since a renderer can be started only once.
#include "ren.hpp"
#include "rundir.hpp"

#include <gtest/gtest.h>

TEST(RenInit, NullWindowIsRefusedBeforeAnyContext)
{
	EXPECT_STREQ(ren_strerror(), "Success");
	EXPECT_EQ(ren_init(nullptr), -1);
	EXPECT_STREQ(ren_strerror(), "Invalid or NULL arguments");
	EXPECT_EQ(ren.gl, nullptr);
}

TEST(RenInit, GlewFailureReturnsGlewsOwnCode)
{
	// The offscreen video driver gives an EGL context, which GLEW, built
	// for GLX, refuses.
	setenv("SDL_VIDEODRIVER", "offscreen", 1);
	const fs::path dir = make_run_dir();
	fs::current_path(dir);
	SDL_Window *w = SDL_CreateWindow("test render", 0, 0, 64, 64, SDL_WINDOW_OPENGL);
	if (w == nullptr)
		GTEST_SKIP() << "no offscreen video driver: " << SDL_GetError();
	const int r = ren_init(w);
	EXPECT_NE(r, 0);
	EXPECT_NE(r, -1);
	EXPECT_STREQ(ren_strerror(), "GLEW Error");
	// The window and SDL stay up: shutting SDL down would unload the EGL
	// driver before the leak check could name its frames.
	fs::remove_all(dir);
}
