/*
 * Runs one Zmodem batch on the door's port, with the abort check, display hook and mask in place
 * before it starts.
 */
#include "transfer/send_file.h"

#include "call/door_state.h"
#include "serial/port_ops.h"
#include "transfer/transfer_window.h"
#include "transfer/zmodem_sender.h"

bool send_file(const PString& name) {
    const PString mask = name.substr(0, TRANSFER_NAME_MAX);
    if (local_mode || door_port == nullptr) return false;
    ZmodemSender* sender = zmodem_create(door_port, 0);
    if (port_status != 0 || sender == nullptr) return false;
    window_title = "DownLoading";
    set_abort_check(door_port, console_abort_check);
    set_display_hook(*sender, window_display_hook);
    set_file_mask(*sender, mask);
    zmodem_run(*sender);
    // Kept across zmodem_free, so a status set while freeing cannot hide the batch's result.
    const uint16_t status = port_status;
    zmodem_free(sender);
    port_status = status;
    return status == 0;
}
