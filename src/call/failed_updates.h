// Host-file updates the door could not make: the write-back of the drop file
// and the configuration at exit, the NODE.CFG update. An update counts as
// failed from its start until it is finished, so one cut short (a run-time
// error, a host signal) stays on the list too. The exit sequence reports the
// list and ends the door with WRITE_BACK_FAILED_EXIT.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/core/pstring.h"

// The exit code of a door that could not write a host file back.
constexpr uint8_t WRITE_BACK_FAILED_EXIT = 4;

struct FailedUpdate {
    PString file;
    uint16_t error = 0;   // the DOS or I/O error; 0: cut short before it finished
};

// The update of file begins; it stays on the list until update_finished.
void update_started(const PString& file);
// The update begun last ends: error 0 takes it off the list (made, or nothing
// to make), any other error stays with it.
void update_finished(uint16_t error);
const std::vector<FailedUpdate>& failed_updates();
// Empties the list (program start, tests).
void clear_failed_updates();
