// The door's Zmodem sender: a resumable state machine that offers every file
// of a mask to the caller's receiver, streams it, answers repositioning,
// skip and check requests, and closes the batch. One zmodem_step does one
// small piece of work; zmodem_run steps until the batch is over and sleeps
// on the line between steps that wait.
#pragma once

#include <cstdint>

#include "machine/core/pstring.h"
#include "transfer/zmodem_records.h"

// What a step says to the one who steps it.
enum ZmodemStepResult : uint8_t {
    ZSTEP_AGAIN = 0,     // call again at once
    ZSTEP_WAITING = 1,   // waiting for the line or the receiver
    ZSTEP_DONE = 2,      // the batch is over
};

// Allocates and initialises a sender for the port; null with port_status set
// (8 out of memory, 9936 the port's output ring is below 2078 bytes).
ZmodemSender* zmodem_create(PortRecord* port, uint16_t options);
void zmodem_free(ZmodemSender*& sender);
void set_display_hook(ZmodemSender& sender, TransferDisplayHook hook);
void set_file_mask(ZmodemSender& sender, const PString& mask);

// Sends the batch; the final status is left in port_status.
void zmodem_run(ZmodemSender& sender);
// One step; port_status holds the run's status afterwards.
ZmodemStepResult zmodem_step(ZmodemSender& sender);

// Read-outs for the display.
PString current_file_name(const ZmodemSender& sender);
int32_t sent_so_far(const ZmodemSender& sender);
int32_t left_to_send(const ZmodemSender& sender);
