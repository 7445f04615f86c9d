/*
 * Counts nested showings and passes them to the display hook: with two shows, the first reports
 * the start and the second hide the end.
 */
#include "transfer/transfer_display.h"

namespace {

void call_hook(ZmodemSender& z, bool starting, bool ending) {
    const uint16_t kept = port_status;
    port_status = z.saved_status;
    z.transfer.display_hook(z, starting, ending);
    // Changes the hook makes to port_status are dropped.
    port_status = kept;
}

}  // namespace

void show_display(ZmodemSender& z) {
    const bool starting = z.transfer.show_count == 0;
    ++z.transfer.show_count;
    call_hook(z, starting, false);
}

void hide_display(ZmodemSender& z) {
    if (z.transfer.show_count == 0) return;
    --z.transfer.show_count;
    call_hook(z, false, z.transfer.show_count == 0);
}

void update_display(ZmodemSender& z) { call_hook(z, false, false); }
