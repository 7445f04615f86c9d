// Text files opened with DOS file sharing.
#pragma once

#include "machine/core/pstring.h"
#include "machine/dos/files.h"

// Sets the share mode from the flags and binds f to a device that opens the
// file with the sharing part of file_mode and the access of the kind of open.
void assign_shared_text(TextFile& f, const PString& name, bool others_may_read, bool others_may_write);
