// The kit's one way to send files to the caller: a Zmodem batch of a file
// name or wildcard mask on the door's port, with the transfer window on the
// local screen and Esc as the sysop's way out.
#pragma once

#include "machine/core/pstring.h"

// True when the batch ended with status 0; the reason of a failure stays in
// port_status. In local mode nothing happens and the answer is false.
bool send_file(const PString& name);
