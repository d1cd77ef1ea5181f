// The program's request to end that a signal raises (SIGINT, SIGTERM,
// SIGHUP): every loop the program runs looks at it at its own safe point and
// ends the program as closing its window does.
#pragma once

// Raises the request; safe inside a signal handler.
void plat_quit_raise();
// 1 once the request was raised.
int plat_quit_raised();

// Takes the program's end: 1 for the first caller only. Whoever ends the
// program takes it first, so the fallback that ends a program no longer
// running its loops never ends it beside them.
int plat_quit_claim();

// Run once a request is raised, on an ordinary thread (the signal's watcher
// calls plat_quit_wake), so a loop blocked in a wait on something else (an
// event queue, a box's helper process) hears of it. At most four; each stays
// for the process. 0 when there is no room.
int plat_quit_add_waker(void (*wake)());
void plat_quit_wake();

// A test's seam: raises SIGTERM here, its handler run before this returns,
// when PSX_TEST_SIGNAL_AT_PLAY names `moment` ("launcher": PLAY pressed, the
// launcher's loop not yet ended; "host": the launcher returned PLAY, the game
// not yet started). Nothing happens without the variable.
void plat_quit_test_signal_at(const char *moment);
