/*
 * Puts Pascal file handling on top of DOS handles, with errors handed back as return values. Typed
 * files go straight to DOS and turn record numbers into byte offsets. Text files go through a
 * TextDevice: input passes through the buffer in TextFile, while output is handed to the device at
 * once. A file must be assigned before it is opened, and opening an open file closes it first. The
 * states is_open, for_output and at_eof decide which calls go through.
 */
#include "machine/dos/files.h"

#include <algorithm>

#include "machine/core/process.h"

uint8_t file_mode = dos::ACCESS_READ_WRITE | dos::SHARE_COMPAT;

namespace {

// rewrite() creates the file and then opens it again with the sharing of
// file_mode, so a file being written is shared as the program asked. A
// read-only file_mode still gives a handle that can write (a new file is
// written, as a Pascal rewrite always can).
uint8_t rewrite_mode() {
    // Only the access part changes: read-only becomes read/write, while write-only stays as it is.
    // The sharing bits pass through untouched.
    uint8_t access = file_mode & dos::ACCESS_BITS;
    if (access == dos::ACCESS_READ) access = dos::ACCESS_READ_WRITE;
    return static_cast<uint8_t>((file_mode & dos::SHARING_BITS) | access);
}

uint16_t create_and_reopen(const PString& name, uint16_t& handle) {
    uint16_t h;
    // The handle from create is closed again because the sharing of file_mode can only be given on
    // an open. When create fails, nothing is reopened and its error goes back.
    if (uint16_t err = dos::create(name, 0, h)) return err;
    (void)dos::close(h);
    return dos::open(name, rewrite_mode(), handle);
}

}  // namespace

// Typed files --------------------------------------------------------------

void assign(TypedFile& f, const PString& name, uint16_t record_size) {
    f.name = name;
    // A size of 0 becomes 1, since file_size and file_pos divide by it.
    f.record_size = record_size ? record_size : 1;
    f.handle = 0;
    f.is_open = false;
}

uint16_t reset(TypedFile& f) {
    // close() clears is_open, so if the open below fails the file is left closed rather than
    // holding an old handle.
    if (f.is_open) (void)close(f);
    uint16_t h;
    if (uint16_t err = dos::open(f.name, file_mode, h)) return err;
    f.handle = h;
    f.is_open = true;
    return 0;
}

uint16_t rewrite(TypedFile& f) {
    if (f.is_open) (void)close(f);
    uint16_t h;
    if (uint16_t err = create_and_reopen(f.name, h)) return err;
    f.handle = h;
    f.is_open = true;
    return 0;
}

uint16_t close(TypedFile& f) {
    if (!f.is_open) return RTE_FILE_NOT_OPEN;
    // Cleared before the DOS call: even when that fails the file counts as closed, and a second
    // close gives RTE_FILE_NOT_OPEN.
    f.is_open = false;
    return dos::close(f.handle);
}

uint16_t read_record(TypedFile& f, void* record) {
    if (!f.is_open) return RTE_FILE_NOT_OPEN;
    uint16_t got;
    if (uint16_t err = dos::read(f.handle, record, f.record_size, got)) return err;
    return got == f.record_size ? 0 : RTE_DISK_READ;
}

uint16_t write_record(TypedFile& f, const void* record) {
    if (!f.is_open) return RTE_FILE_NOT_OPEN;
    uint16_t written;
    uint16_t err = dos::write(f.handle, record, f.record_size, written);
    // A full disk and a short write without an error both become RTE_DISK_WRITE; other DOS errors
    // pass unchanged.
    if (err == dos::ERR_DISK_FULL || (err == 0 && written != f.record_size)) return RTE_DISK_WRITE;
    return err;
}

uint16_t seek_record(TypedFile& f, uint32_t record_number) {
    if (!f.is_open) return RTE_FILE_NOT_OPEN;
    uint32_t pos;
    // The product needs 64 bits: record 0x2000000 of 128 bytes lies at 0x100000000, which 32 bits
    // would wrap to 0. Such an offset is refused below.
    uint64_t at = static_cast<uint64_t>(record_number) * f.record_size;
    if (at > 0xFFFFFFFFu) return dos::ERR_INVALID_FUNCTION;
    // The offset keeps its 32 bits through the signed parameter, so one of 0x80000000 or more is
    // passed as a negative number.
    return dos::seek(f.handle, static_cast<int32_t>(static_cast<uint32_t>(at)), dos::SEEK_FROM_START, pos);
}

uint16_t file_size(TypedFile& f, uint32_t& records) {
    records = 0;
    if (!f.is_open) return RTE_FILE_NOT_OPEN;
    uint32_t bytes;
    if (uint16_t err = dos::file_size_of(f.handle, bytes)) return err;
    // A partial record at the end is not counted: 300 bytes in records of 128 give 2.
    records = bytes / f.record_size;
    return 0;
}

uint16_t file_pos(TypedFile& f, uint32_t& record_number) {
    record_number = 0;
    if (!f.is_open) return RTE_FILE_NOT_OPEN;
    uint32_t pos;
    // A seek by 0 from the current place moves nothing and reports the position.
    if (uint16_t err = dos::seek(f.handle, 0, dos::SEEK_FROM_CURRENT, pos)) return err;
    record_number = pos / f.record_size;
    return 0;
}

uint16_t truncate(TypedFile& f) {
    if (!f.is_open) return RTE_FILE_NOT_OPEN;
    uint16_t written;
    // A DOS write of zero bytes cuts the file at the current position.
    return dos::write(f.handle, nullptr, 0, written);
}

namespace {

// Moves count records in pieces a DOS call can take; done = whole records moved.
template <class Op>
uint16_t in_pieces(TypedFile& f, uint16_t count, uint16_t& done, Op op) {
    done = 0;
    if (!f.is_open) return RTE_FILE_NOT_OPEN;
    // 32 bits hold the largest product, 65535 * 65535 = 0xFFFE0001.
    const uint32_t total = static_cast<uint32_t>(count) * f.record_size;
    uint32_t moved = 0;
    while (moved < total) {
        // A DOS call takes a 16-bit byte count, so 1000 records of 128 bytes (128000) go as 65520
        // and then 62480 bytes. A piece may end inside a record; only the total is divided into
        // records.
        uint16_t piece = static_cast<uint16_t>(std::min<uint32_t>(total - moved, 0xFFF0));
        uint16_t n = 0;
        uint16_t err = op(moved, piece, n);
        // Added before the error is looked at, so that bytes moved by the failing call still count
        // in done.
        moved += n;
        if (err) {
            done = static_cast<uint16_t>(moved / f.record_size);
            return err;
        }
        // A short piece without an error means the end of the file or no more room; the loop stops
        // and the caller learns of it from the record count.
        if (n < piece) break;
    }
    done = static_cast<uint16_t>(moved / f.record_size);
    return 0;
}

}  // namespace

uint16_t block_read(TypedFile& f, void* buffer, uint16_t count, uint16_t& records_read) {
    auto* p = static_cast<uint8_t*>(buffer);
    return in_pieces(f, count, records_read, [&](uint32_t at, uint16_t piece, uint16_t& n) {
        return dos::read(f.handle, p + at, piece, n);
    });
}

uint16_t block_write(TypedFile& f, const void* buffer, uint16_t count, uint16_t& records_written) {
    auto* p = static_cast<const uint8_t*>(buffer);
    uint16_t err = in_pieces(f, count, records_written, [&](uint32_t at, uint16_t piece, uint16_t& n) {
        return dos::write(f.handle, p + at, piece, n);
    });
    // Unlike write_record, a short write with no DOS error returns 0 here and shows only in
    // records_written.
    return err == dos::ERR_DISK_FULL ? static_cast<uint16_t>(RTE_DISK_WRITE) : err;
}

// Text files ---------------------------------------------------------------

namespace {

// A text file on a DOS file.
class DosTextDevice : public TextDevice {
public:
    explicit DosTextDevice(const PString& name) : name_(name) {}
    uint16_t open(Mode mode) override {
        if (open_) close();
        uint16_t err;
        if (mode == OUTPUT) {
            err = create_and_reopen(name_, handle_);
        } else {
            err = dos::open(name_, file_mode, handle_);
            // Append needs an existing file: it is opened with file_mode, not created, and then
            // moved to the place where writing goes on.
            if (!err && mode == APPEND) err = seek_to_append();
        }
        open_ = err == 0;
        return err;
    }
    uint16_t read(uint8_t* buf, uint16_t size, uint16_t& got) override {
        got = 0;
        if (!open_) return RTE_FILE_NOT_OPEN;
        return dos::read(handle_, buf, size, got);
    }
    uint16_t write(const uint8_t* buf, uint16_t size) override {
        if (!open_) return RTE_FILE_NOT_OPEN;
        uint16_t written;
        uint16_t err = dos::write(handle_, buf, size, written);
        if (err == dos::ERR_DISK_FULL || (err == 0 && written != size)) return RTE_DISK_WRITE;
        return err;
    }
    // write() hands its bytes to DOS at once, so nothing is held back here.
    uint16_t flush() override { return 0; }
    uint16_t close() override {
        // Closing a closed device is no error, so the destructor can call this without asking.
        if (!open_) return 0;
        open_ = false;
        return dos::close(handle_);
    }
    uint16_t rewind() override {
        if (!open_) return RTE_FILE_NOT_OPEN;
        uint32_t pos = 0;
        return dos::seek(handle_, 0, dos::SEEK_FROM_START, pos);
    }
    ~DosTextDevice() override { close(); }

private:
    // Appends after the last byte, or over a closing Ctrl-Z when there is one.
    uint16_t seek_to_append() {
        uint32_t size, pos;
        if (uint16_t err = dos::file_size_of(handle_, size)) return err;
        if (size > 0) {
            // With 100 bytes the last one is read at 99, which leaves the position at 100. If it
            // is a Ctrl-Z, a second seek goes back to 99 so that new text overwrites it; otherwise
            // text left after the mark would never be read.
            if (uint16_t err = dos::seek(handle_, static_cast<int32_t>(size - 1), dos::SEEK_FROM_START, pos)) return err;
            uint8_t last = 0;
            uint16_t got = 0;
            (void)dos::read(handle_, &last, 1, got);
            if (got == 1 && last == TEXT_END_MARK) return dos::seek(handle_, static_cast<int32_t>(size - 1), dos::SEEK_FROM_START, pos);
        }
        return dos::seek(handle_, 0, dos::SEEK_FROM_END, pos);
    }
    PString name_;
    uint16_t handle_ = 0;
    bool open_ = false;
};

uint16_t open_text(TextFile& f, TextDevice::Mode mode) {
    if (!f.device) return RTE_FILE_NOT_ASSIGNED;
    // Must come before for_output changes, because close() uses it to decide whether the old
    // opening needs a flush.
    if (f.is_open) (void)close(f);
    f.buf_pos = f.buf_end = 0;
    f.at_eof = false;
    if (uint16_t err = f.device->open(mode)) return err;
    f.is_open = true;
    // Append counts as output too, so reading from such a file is refused.
    f.for_output = mode != TextDevice::INPUT;
    return 0;
}

// Makes sure a byte is in the buffer; false at the end (or on an error).
bool fill(TextFile& f, uint16_t& error) {
    // Refills only when the buffer is used up, so unread bytes are never overwritten. The end is
    // remembered in at_eof: after an empty read or an error the device is not asked again, and
    // later calls return false with error 0, until the file is reopened or rewound.
    error = 0;
    if (f.buf_pos < f.buf_end) return true;
    if (f.at_eof) return false;
    uint16_t got = 0;
    error = f.device->read(f.buffer, sizeof f.buffer, got);
    f.buf_pos = 0;
    f.buf_end = got;
    if (error || got == 0) {
        f.at_eof = true;
        return false;
    }
    return true;
}

uint16_t input_state(const TextFile& f) {
    if (!f.is_open) return RTE_FILE_NOT_OPEN;
    if (f.for_output) return RTE_NOT_OPEN_FOR_INPUT;
    return 0;
}

uint16_t output_state(const TextFile& f) {
    if (!f.is_open) return RTE_FILE_NOT_OPEN;
    if (!f.for_output) return RTE_NOT_OPEN_FOR_OUTPUT;
    return 0;
}

}  // namespace

void assign_text(TextFile& f, const PString& name) {
    // The old device has to be closed while f still points to it; the new one is not opened until
    // reset, rewrite or append.
    if (f.is_open) (void)close(f);
    f.name = name;
    f.device = std::make_shared<DosTextDevice>(name);
    f.is_open = false;
}

void assign_device(TextFile& f, std::shared_ptr<TextDevice> device) {
    if (f.is_open) (void)close(f);
    f.name.clear();
    f.device = std::move(device);
    f.is_open = false;
}

uint16_t reset(TextFile& f) { return open_text(f, TextDevice::INPUT); }
uint16_t rewrite(TextFile& f) { return open_text(f, TextDevice::OUTPUT); }
uint16_t append(TextFile& f) { return open_text(f, TextDevice::APPEND); }

uint16_t close(TextFile& f) {
    if (!f.is_open) return RTE_FILE_NOT_OPEN;
    f.is_open = false;
    f.buf_pos = f.buf_end = 0;   // bytes in the buffer: a file open for input (read_char)
    // The device is closed even when the flush fails, and the flush error, being the earlier one,
    // is the one returned.
    uint16_t err = f.for_output ? f.device->flush() : 0;
    uint16_t cerr = f.device->close();
    return err ? err : cerr;
}

uint16_t rewind_text(TextFile& f) {
    if (uint16_t err = input_state(f)) return err;
    // The buffer is dropped only after the device has gone back, so a failed rewind leaves the
    // reading place as it was.
    if (uint16_t err = f.device->rewind()) return err;
    f.buf_pos = f.buf_end = 0;
    f.at_eof = false;
    return 0;
}

bool read_char_refilling(TextFile& f, uint8_t& c, uint16_t& error) {
    error = input_state(f);
    if (error) return false;
    if (!fill(f, error)) return false;
    // The mark is never handed out. Setting at_eof and dropping the rest of the buffer keeps later
    // reads from passing it.
    if (f.buffer[f.buf_pos] == TEXT_END_MARK) {
        f.at_eof = true;
        f.buf_pos = f.buf_end;
        return false;
    }
    c = f.buffer[f.buf_pos++];
    return true;
}

uint16_t read_line(TextFile& f, PString& line) {
    line.clear();
    uint16_t err = input_state(f);
    if (err) return err;
    uint8_t c;
    // The loop also ends at the end of the file, with err 0: a last line without a line end is
    // returned normally, and a read at the end gives an empty line. eof() tells the two apart
    // beforehand.
    while (read_char(f, c, err)) {
        if (c == '\n') return 0;
        if (c == '\r') {
            // CR alone or CR LF: the LF, when it follows, belongs to this line end.
            if (fill(f, err) && f.buffer[f.buf_pos] == '\n') ++f.buf_pos;
            return err;
        }
        line.push_back(c);   // past 255 bytes the rest of the line is skipped
    }
    return err;
}

bool eof(TextFile& f) {
    // A file not open for input counts as at its end, so a loop on eof() stops.
    if (input_state(f)) return true;
    uint16_t err;
    if (!fill(f, err)) return true;
    // Only looks at the byte; neither it nor a Ctrl-Z is taken from the buffer.
    return f.buffer[f.buf_pos] == TEXT_END_MARK;
}

uint16_t write_text(TextFile& f, const PString& s) {
    if (uint16_t err = output_state(f)) return err;
    // An empty string must not reach the device, where a DOS write of zero bytes would cut the
    // file.
    if (s.empty()) return 0;
    return f.device->write(s.data(), static_cast<uint16_t>(s.size()));
}

uint16_t write_line(TextFile& f, const PString& s) {
    if (uint16_t err = output_state(f)) return err;
    PString line = s;
    // When two more characters fit, text and line end go to the device in one write. A longer line
    // would lose its CR LF to the size limit of PString, so the line end is written on its own.
    if (line.size() <= PString::max_size - 2) {
        line += "\r\n";
        return f.device->write(line.data(), static_cast<uint16_t>(line.size()));
    }
    if (uint16_t err = write_text(f, s)) return err;
    static const uint8_t crlf[2] = {'\r', '\n'};
    return f.device->write(crlf, 2);
}
