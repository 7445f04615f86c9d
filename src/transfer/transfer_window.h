// The transfer window: ten rows at the top of the local screen (never sent
// to the caller) with the file, sizes, times, throughput, efficiency, errors
// and a progress bar; the screen, cursor, window and colour under it are put
// back exactly when it closes. And the sysop's Esc that ends a transfer.
#pragma once

#include <cstdint>

#include "machine/core/pstring.h"
#include "transfer/zmodem_sender.h"

// The word in the window's top border (the send-file command sets it).
extern PString window_title;
// Progress memory that outlives a window: the bytes shown at the last
// update, and the last throughput in characters a second.
extern int32_t bar_last_sent;
extern double throughput_cps;

// The sender's display hook.
void window_display_hook(ZmodemSender& sender, bool starting, bool ending);
// The port's abort check during transfers: a waiting local key is read;
// true when it is Esc.
bool console_abort_check();
