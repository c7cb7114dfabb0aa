#pragma once
// Set-ups of libraries that the client's first frame needs, or that showing the main window waits for, begun
// on threads of their own so that they run beside the window's thread rather than one after the other on it.
// Each is a library's first, slow call, made where the library is ready for any thread: the window's thread,
// arriving while one still runs, waits for it inside that library (fontconfig alone makes its set-up again
// rather than wait), and finds afterwards what it would have made itself. The threads are joined when the
// objects go (or earlier with join()).

#include <array>
#include <thread>

namespace erp::app {

// Fontconfig's configuration files and font caches (its FcInit, some milliseconds of reading and parsing),
// which the first text measured or drawn waits for. Needs nothing else; begin it before the QApplication.
std::jthread warmUpFonts();

// Needs the QApplication (a windowed run), and takes over `fonts`: once that has ended, the font database Qt
// builds from fontconfig; beside it, the image format plug-ins, which the menu bar's style icons load, and (on
// X11) the session bus, whose connection the accessibility bridge waits for as the main window's controls get
// their names and are first shown. Join them before the QApplication goes.
std::array<std::jthread, 3> warmUpDesktop(std::jthread fonts);

}  // namespace erp::app
