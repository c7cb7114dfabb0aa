#pragma once
// What every base screen shares: the close action and the two-step creation (the constructor builds the
// controls, then the framework runs the screen's FormCreate once the derived screen's members exist).

#include <utility>

namespace erp::framework {

// What happens to a screen after its close handler ran: kept open, hidden, released, minimized.
enum class CloseAction { None, Hide, Free, Minimize };

// Builds a screen and runs its creation handler through the dispatch point. A creation that failed has
// been reported there (or ended by the silent abort): the screen is released at once and the result is
// null, so nothing half-created is left behind.
template <class Screen, class... Args>
Screen* createScreen(Args&&... args) {
    auto* screen = new Screen(std::forward<Args>(args)...);
    if (screen->create())
        return screen;
    delete screen;
    return nullptr;
}

}  // namespace erp::framework
