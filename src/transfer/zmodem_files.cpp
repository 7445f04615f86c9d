/*
 * Supplies the bytes and file details a Zmodem sender puts on the line, with all state held in the
 * transfer record inside ZmodemSender. A mask yields one name at a time; opening a file records
 * its size and time and empties the read-ahead buffer, so it has to come before the information
 * block and the reads. Blocks are then served from that buffer at whatever position the record
 * holds. The whole-file CRC works apart from this, on its own handle and buffer.
 */
#include "transfer/zmodem_files.h"

#include <algorithm>
#include <cstring>

#include "basics/text_format.h"
#include "transfer/calendar.h"
#include "transfer/crc.h"
#include "transfer/path_parts.h"
#include "transfer/transfer_display.h"

namespace {

// The directory (0x10) and volume label (0x08) bits are left out, so a mask such as *.* yields
// files only.
constexpr uint8_t SEARCH_ATTRIBUTES = 0x27;   // read-only, hidden, system, archive
constexpr uint8_t SEND_FILE_MODE = dos::ACCESS_READ | dos::SHARE_DENY_NONE;
constexpr uint8_t END_OF_FILE_FILL = 0x1A;
// Largest position that fits the 32-bit seek; one byte further, the cast would wrap to 0 and read
// the file's start.
constexpr int64_t LAST_FILE_POSITION = 0xFFFFFFFF;

void report(ZmodemSender& z, uint16_t code) { port_driver().report_port_error(z.transfer.port, code); }

// Opens name for reading with the sharing mode of a file being sent.
uint16_t open_shared(TypedFile& f, const PString& name) {
    // file_mode is global, so it is put back whether or not the open succeeds.
    const uint8_t saved = file_mode;
    file_mode = SEND_FILE_MODE;
    assign(f, name, 1);
    const uint16_t result = reset(f);
    file_mode = saved;
    return result;
}

}  // namespace

// Only a first search that matches nothing is reported as no file sent; running out of matches
// later ends the batch with a plain false.
bool next_from_mask(ZmodemSender& z, PString& name) {
    TransferRecord& t = z.transfer;
    port_status = 0;
    name.clear();
    if (t.file_mask.empty()) {
        report(z, PST_TRANSFER_NO_MASK);
        return false;
    }
    uint16_t result = 0;
    if (t.first_search) {
        result = dos::find_first(t.file_mask, SEARCH_ATTRIBUTES, t.search);
        if (result == dos::ERR_NO_MORE_FILES) {
            report(z, PST_TRANSFER_NO_FILE_SENT);
            return false;
        }
        t.first_search = false;
    } else {
        result = dos::find_next(t.search);
    }
    if (result != 0) {
        if (result == dos::ERR_PATH_NOT_FOUND) report(z, PST_TRANSFER_PATH_NOT_FOUND);
        return false;
    }
    // The search gives a bare name, so the mask's directory goes in front: C:\OUT\*.ZIP finding
    // A.ZIP gives C:\OUT\A.ZIP.
    name = (add_backslash(dir_part(t.file_mask)) + t.search.name).substr(0, TRANSFER_NAME_MAX);
    return true;
}

void open_for_send(ZmodemSender& z) {
    TransferRecord& t = z.transfer;
    port_status = 0;
    if (t.file_open) return;
    if (t.file_name.empty()) {
        report(z, dos::ERR_FILE_NOT_FOUND);
        return;
    }
    uint16_t result = open_shared(t.file, t.file_name);
    if (result != 0) {
        report(z, result);
        return;
    }
    uint32_t size = 0;
    result = file_size(t.file, size);
    uint32_t packed = 0;
    if (result == 0) result = dos::get_file_time(t.file.handle, packed);
    if (result != 0) {
        (void)close(t.file);
        report(z, result);
        return;
    }
    t.file_size = static_cast<int32_t>(size);
    update_display(z);
    t.file_time = packed;
    // An empty range makes the first read_block fill the buffer, so nothing of the previous file
    // is served.
    t.buf_start = t.buf_end = t.last_pos = 0;
    t.eof_in_buffer = false;
    t.file_open = true;
}

bool read_block(ZmodemSender& z, uint8_t* buffer, uint16_t& length) {
    TransferRecord& t = z.transfer;
    port_status = 0;
    // A jump past the buffer or a step back behind the last block served discards the buffer: with
    // buf_end at file_pos, keep comes out 0.
    if (t.file_pos > t.buf_end) t.buf_end = t.file_pos;
    if (t.file_pos < t.last_pos) t.buf_end = t.file_pos;
    // Example with 8192 bytes held from 0: a request for 1024 at 7680 moves the last 512 to the
    // front, reads up to 7680 more from 8192, and the buffer then starts at 7680.
    if (t.file_pos + length > t.buf_end) {
        // What the buffer holds of the file from file_pos on: never the fill
        // after the file's end, which a buffer that holds the end also has.
        const int64_t held_end = t.eof_in_buffer ? std::min(t.buf_end, t.eof_pos) : t.buf_end;
        const int64_t read_from = std::max(held_end, t.file_pos);
        const auto keep = static_cast<uint16_t>(read_from - t.file_pos);
        if (keep > 0) std::memmove(t.file_buffer, t.file_buffer + (t.file_pos - t.buf_start), keep);
        uint16_t got = 0;
        uint16_t result = 0;
        // Past the last position a file can have nothing is read: the file ended before.
        if (read_from <= LAST_FILE_POSITION) {
            result = seek_record(t.file, static_cast<uint32_t>(read_from));
            if (result == 0)
                result = block_read(t.file, t.file_buffer + keep, static_cast<uint16_t>(TRANSFER_FILE_BUFFER - keep), got);
        }
        if (result != 0) {
            report(z, result);
            // A read error looks like the end of the file to the caller, apart from the error
            // reported.
            length = 0;
            return true;
        }
        t.buf_start = t.file_pos;
        t.buf_end = t.file_pos + TRANSFER_FILE_BUFFER;
        if (got < TRANSFER_FILE_BUFFER - keep) {
            t.eof_pos = t.buf_start + keep + got;
            std::memset(t.file_buffer + keep + got, END_OF_FILE_FILL, TRANSFER_FILE_BUFFER - keep - got);
            t.eof_in_buffer = true;
        } else {
            t.eof_in_buffer = false;
        }
    }
    std::memcpy(buffer, t.file_buffer + (t.file_pos - t.buf_start), length);
    t.last_pos = t.file_pos;
    // With the end at 10000, 1024 bytes asked at 9216 are cut to 784. A file of exactly 8192 bytes
    // gives its last full block with false, then length 0 with true.
    if (t.eof_in_buffer && t.file_pos + length >= t.eof_pos) {
        length = t.file_pos >= t.eof_pos ? 0 : static_cast<uint16_t>(t.eof_pos - t.file_pos);
        return true;
    }
    return false;
}

uint16_t close_file(ZmodemSender& z) {
    TransferRecord& t = z.transfer;
    if (!t.file_open) return 0;
    // Cleared before closing, so a failed close is not tried again.
    t.file_open = false;
    return close(t.file);
}

void build_file_info(ZmodemSender& z) {
    TransferRecord& t = z.transfer;
    std::memset(z.data_buffer, 0, ZMODEM_BLOCK_MAX);
    PString name = (t.options & TRANSFER_FULL_PATH) ? t.file_name : name_part(t.file_name);
    name = lower_case(name);
    for (std::size_t i = 0; i < name.size(); ++i)
        if (name[i] == '\\') name[i] = '/';
    PString info = name;
    info.push_back(0);
    info += number_text(t.file_size);
    if (t.file_time != 0) {
        info += ' ';
        info += octal_text(static_cast<uint32_t>(dos_time_to_unix(t.file_time)));
        info.push_back(0);
    }
    std::memcpy(z.data_buffer, info.data(), info.size());
    // A.ZIP of 1234 bytes gives 10 without a time (5 + 1 + 4) and 24 with one (a space, twelve
    // digits and a 0 more).
    z.data_length = static_cast<uint16_t>(info.size());
    t.bytes_transferred = 0;
    t.force_display = true;
}

// A return of 0 is no proof of failure by itself; port_status tells. An empty file gives
// 0xFFFFFFFF.
uint32_t whole_file_crc(ZmodemSender& z) {
    uint8_t* buffer = nullptr;
    if (!allocate_block(buffer, TRANSFER_FILE_BUFFER)) {
        report(z, PST_CRC_BUFFER_MEMORY);
        return 0;
    }
    TypedFile f;
    uint16_t result = open_shared(f, z.transfer.file_name);
    uint32_t crc = 0xFFFFFFFFu;
    if (result == 0) {
        for (;;) {
            uint16_t got = 0;
            result = block_read(f, buffer, TRANSFER_FILE_BUFFER, got);
            if (result != 0) break;
            for (uint16_t i = 0; i < got; ++i) crc = crc32_update(buffer[i], crc);
            if (got < TRANSFER_FILE_BUFFER) break;
        }
        const uint16_t closed = close(f);
        // A read error takes precedence over one from closing.
        if (result == 0) result = closed;
    }
    release_block(buffer, TRANSFER_FILE_BUFFER);
    if (result != 0) {
        report(z, static_cast<uint16_t>(PST_CLASS_ERROR + result));
        return 0;
    }
    port_status = 0;
    return crc;
}
