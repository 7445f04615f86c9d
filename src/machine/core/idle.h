// Idle: the multitasker release (INT 15h AX=1000h, INT 2Fh AX=1680h) lands
// here. Sleeps until a watched descriptor is readable or max_ms pass; with a
// stepped clock it advances the clock instead of sleeping.
#pragma once

void machine_idle(int max_ms = 20);
// Input is already waiting (a key was queued): the current idle call does not sleep.
void idle_wake();
// Descriptors whose input should end an idle sleep (keyboard, lines).
void add_idle_fd(int fd);
void remove_idle_fd(int fd);
// Called at the start of every idle call (the renderer flushes the screen here).
#include <functional>
int add_idle_hook(std::function<void()> hook);
void remove_idle_hook(int id);
