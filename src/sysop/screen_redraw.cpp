#include "sysop/screen_redraw.h"

#include "serial/kit_state.h"

namespace {

ScreenRedrawHook redraw_hook = nullptr;
int actions_running = 0;

const KitReset screen_redraw_reset{[] { redraw_hook = nullptr; }};

// Counts an action while it runs, also when it ends the program.
class Running {
public:
    Running() { ++actions_running; }
    ~Running() { --actions_running; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

}  // namespace

void set_screen_redraw_hook(ScreenRedrawHook hook) { redraw_hook = hook; }

void over_the_screen(const std::function<void()>& action) {
    {
        Running running;
        action();
    }
    if (actions_running == 0 && redraw_hook) redraw_hook();
}
