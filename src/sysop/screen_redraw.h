// The program's own screen after the sysop's actions that write over it on
// both sides (chat, a typed or sent file, the shell): the program installs a
// hook that draws it again, and each such action calls it when it returns to
// the wait it interrupted.
#pragma once

#include <functional>

using ScreenRedrawHook = void (*)();
// nullptr: nothing is drawn again.
void set_screen_redraw_hook(ScreenRedrawHook hook);

// Runs action, which writes over the program's screen, then the hook, unless
// the action ran inside another one (a file typed during a chat: the chat's
// end draws the screen).
void over_the_screen(const std::function<void()>& action);
