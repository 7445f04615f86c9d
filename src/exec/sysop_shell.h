// The sysop's jump to a shell (the hotkey calls it): the caller is told, the
// sysop works in the command processor with a prompt that says how to come
// back, and what the caller typed meanwhile is thrown away.
#pragma once

void sysop_shell();
