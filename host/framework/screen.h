#pragma once
// What every base screen shares: the close action and the two-step creation (the constructor builds the
// controls, then the framework runs the screen's FormCreate once the derived screen's members exist).

#include <utility>

namespace erp::framework {

// What happens to a screen after its close handler ran: kept open, hidden, released, minimized.
enum class CloseAction { None, Hide, Free, Minimize };

// Builds a screen and runs its creation handler through the dispatch point. A failing FormCreate is
// shown (or its abort swallowed) and the screen still exists, as an empty screen the operator can close;
// create() tells the caller whether FormCreate ran to its end.
template <class Screen, class... Args>
Screen* newScreen(Args&&... args) {
    auto* screen = new Screen(std::forward<Args>(args)...);
    screen->create();
    return screen;
}

}  // namespace erp::framework
