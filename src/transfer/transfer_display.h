// The sender's display hook as the run calls it: shown once at the start
// (nested calls count), updated, hidden at the end. During every call the
// port's status reads as the run's status.
#pragma once

#include "transfer/zmodem_records.h"

// display_hook(sender, true when nothing was shown yet, false).
void show_display(ZmodemSender& sender);
// display_hook(sender, false, true when the last showing ends); nothing when none is shown.
void hide_display(ZmodemSender& sender);
// One update: display_hook(sender, false, false).
void update_display(ZmodemSender& sender);
