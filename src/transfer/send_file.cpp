/*
 * Runs one Zmodem batch from creating the sender to freeing it. The title, abort check, hooks and
 * mask are all set before zmodem_run, which works with them until the batch ends; the outcome
 * travels in the global port_status.
 */
#include "transfer/send_file.h"

#include "call/door_state.h"
#include "machine/core/event_log.h"
#include "serial/port_ops.h"
#include "transfer/transfer_window.h"
#include "transfer/zmodem_sender.h"

namespace {

// Each file of the batch in the log, with its size and how it went.
void log_transfer(ZmodemSender& sender, uint8_t event) {
    const TransferRecord& t = sender.transfer;
    std::string how;
    if (event == TRANSFER_LOG_DONE) how = "sent";
    if (event == TRANSFER_LOG_SKIPPED) how = "skipped by the caller's program";
    if (event == TRANSFER_LOG_FAILED) how = "failed (status " + std::to_string(port_status) + ")";
    // Events other than these three leave no line in the log.
    if (how.empty()) return;
    log_event("Zmodem: " + log_text(t.file_name.str()) + " (" + std::to_string(t.file_size) + " bytes) " + how);
}

}  // namespace

bool send_file(const PString& name) {
    const PString mask = name.substr(0, TRANSFER_NAME_MAX);
    if (!caller_on_line()) return false;
    ZmodemSender* sender = zmodem_create(door_port, 0);
    if (port_status != 0 || sender == nullptr) return false;
    window_title = "DownLoading";
    set_abort_check(door_port, console_abort_check);
    set_display_hook(*sender, window_display_hook);
    sender->transfer.log_hook = log_transfer;
    set_file_mask(*sender, mask);
    zmodem_run(*sender);
    // Kept across zmodem_free, so whatever the freeing does to port_status cannot change the
    // answer or the reason left for the caller.
    const uint16_t status = port_status;
    zmodem_free(sender);
    port_status = status;
    return status == 0;
}
