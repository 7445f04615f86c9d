// The caller's node in the host's NODE.CFG marked hidden or visible.
#pragma once

#include <cstdint>

// Open attempts on NODE.CFG (the first try and 50 retries).
constexpr int NODE_FILE_ATTEMPTS = 51;
// Node entries the file holds.
constexpr int NODE_ENTRY_COUNT = 10;

// Rewrites home_dir + "NODE.CFG": the node_number's status byte 8 when
// hidden_user is on, 5 when off; ten node entries, then any records after
// the tenth and any bytes after the last whole record as they were. Nothing
// changes when the file stays locked or cannot be opened; that update is then
// noted as failed (failed_updates.h), unless there is no node file at all.
void update_node_status();
