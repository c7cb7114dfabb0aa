#pragma once
// Set-ups of libraries that the client's first frame needs, or that showing the main window waits for, begun
// on threads of their own so that they run beside the window's thread rather than one after the other on it.
// Each returns its thread, joined when the object goes (or earlier with join()); nothing they do changes what
// the window's thread later finds: they only take the first, slow call of a library that is ready for any
// thread, and the window's thread, arriving while one runs, waits for it inside that library.

#include <array>
#include <thread>

namespace erp::app {

// Fontconfig's configuration files and font caches (its FcInit, some milliseconds of reading and parsing),
// which the first text measured or drawn waits for. Needs nothing else; begin it before the QApplication.
std::jthread warmUpFonts();

// Needs the QApplication (a windowed run): the image format plug-ins, which the menu bar's style icons load,
// and the session bus, whose connection the accessibility bridge waits for as the main window's controls are
// first shown, each on a thread of its own. Join them before the QApplication goes.
std::array<std::jthread, 2> warmUpDesktop();

}  // namespace erp::app
