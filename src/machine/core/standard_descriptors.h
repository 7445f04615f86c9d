// The program's standard descriptors, 0 to 2. One the program was started
// with closed gets the null device before anything else is opened: a
// descriptor opened later (the signal wake pipe, the log, a line, the pipe
// that reports a child's failed start) would otherwise land there, and what
// is meant for standard input, output or error (or a child's) would reach it.
#pragma once

// Opens /dev/null onto each of 0-2 that is closed; the first thing a program does.
void fill_closed_standard_descriptors();
// Descriptor fd was one of 0-2 that was closed at start: it holds the null
// device, nothing the program was handed.
bool standard_descriptor_was_closed(int fd);
