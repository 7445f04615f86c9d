#include "editor/node_status.h"

#include <vector>

#include "call/door_state.h"
#include "call/failed_updates.h"
#include "call/host_files.h"
#include "call/node_file.h"
#include "machine/core/process.h"
#include "machine/dos/dos.h"
#include "machine/dos/files.h"

namespace {

uint16_t open_node_file(TypedFile& f) {
    assign(f, home_dir + "NODE.CFG", NodeRecord::size);
    return reset_with_retries(f, NODE_FILE_ATTEMPTS);
}

// An I/O error while the file is open: release it, note the update as
// failed, then the run-time error.
void check(TypedFile& f, uint16_t err) {
    if (err == 0) return;
    (void)close(f);
    update_finished(err);
    io_check(err, f.name);
}

struct NodeFileContents {
    NodeRecord entries[NODE_ENTRY_COUNT];   // all zero unless read
    std::vector<NodeRecord> further;        // records after the tenth, byte for byte
    std::vector<uint8_t> tail;              // bytes after the last whole record
};

// The bytes after the last whole record, as they are.
void read_tail(TypedFile& f, uint32_t size, std::vector<uint8_t>& tail) {
    tail.resize(size % NodeRecord::size);
    if (tail.empty()) return;
    uint16_t got = 0;
    check(f, dos::read(f.handle, tail.data(), static_cast<uint16_t>(tail.size()), got));
    if (got != tail.size()) check(f, RTE_DISK_READ);
}

void write_tail(TypedFile& f, const std::vector<uint8_t>& tail) {
    if (tail.empty()) return;
    uint16_t written = 0;
    const uint16_t err = dos::write(f.handle, tail.data(), static_cast<uint16_t>(tail.size()), written);
    check(f, err == dos::ERR_DISK_FULL || (err == 0 && written != tail.size()) ? uint16_t{RTE_DISK_WRITE} : err);
}

void read_node_file(TypedFile& f, NodeFileContents& c) {
    uint32_t size = 0;
    check(f, dos::file_size_of(f.handle, size));
    NodeRecord raw;
    const uint32_t whole = size / NodeRecord::size;
    for (uint32_t index = 0; index < whole; ++index) {
        check(f, read_record(f, raw.data()));
        if (index >= NODE_ENTRY_COUNT) {
            c.further.push_back(raw);
            continue;
        }
        NodeRecord& entry = c.entries[index];
        entry.copy_fields_from(raw);
        if (index == node_number) entry.set_status(caller.hidden_user() ? NODE_STATUS_HIDDEN : NODE_STATUS_VISIBLE);
    }
    read_tail(f, size, c.tail);
}

// Writes over the old records and cuts the file after the new end, so a
// reader never finds it empty.
void write_node_file(TypedFile& f, const NodeFileContents& c) {
    check(f, seek_record(f, 0));
    for (const NodeRecord& entry : c.entries) check(f, write_record(f, entry.data()));
    for (const NodeRecord& record : c.further) check(f, write_record(f, record.data()));
    write_tail(f, c.tail);
    check(f, truncate(f));
}

}  // namespace

void update_node_status() {
    set_share_mode(true, false);
    TypedFile f;
    update_started(home_dir + "NODE.CFG");
    if (uint16_t err = open_node_file(f)) {
        // A board without a node file has nothing to update.
        update_finished(err == dos::ERR_FILE_NOT_FOUND || err == dos::ERR_PATH_NOT_FOUND ? 0 : err);
        return;
    }
    NodeFileContents contents;
    read_node_file(f, contents);
    write_node_file(f, contents);
    const uint16_t err = close(f);
    update_finished(err);
    io_check(err, f.name);
}
