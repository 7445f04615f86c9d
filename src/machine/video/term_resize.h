// A terminal's size changes: SIGWINCH sets a flag the renderer takes at its
// next frame (the signal also ends an idle sleep, so the frame comes at once).
#pragma once

void watch_terminal_resize();   // installs the handler; more calls do nothing
bool take_terminal_resize();    // true once after each SIGWINCH
