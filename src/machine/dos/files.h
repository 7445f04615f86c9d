// Pascal-style files over the DOS services: typed files of fixed-size
// records, untyped files and text files, opened with the current file_mode
// (access and sharing, as the DOS open mode byte). Every routine returns the
// DOS or run-time I/O error (0 = success, 100 read past end, 103 not open);
// code that does not handle it passes it to io_check().
#pragma once

#include <cstdint>
#include <memory>

#include "machine/core/pstring.h"
#include "machine/dos/dos.h"

// The open mode used by reset/append (rewrite creates, then reopens with it
// for typed and untyped files). Default: read/write, compatibility mode.
extern uint8_t file_mode;

struct TypedFile {
    PString name;
    uint16_t record_size = 128;
    uint16_t handle = 0;
    bool is_open = false;
};

void assign(TypedFile& f, const PString& name, uint16_t record_size);
[[nodiscard]] uint16_t reset(TypedFile& f);       // open existing with file_mode
[[nodiscard]] uint16_t rewrite(TypedFile& f);     // create empty
[[nodiscard]] uint16_t close(TypedFile& f);
[[nodiscard]] uint16_t read_record(TypedFile& f, void* record);         // 100 when a whole record is not there
[[nodiscard]] uint16_t write_record(TypedFile& f, const void* record);  // 101 on a short write
[[nodiscard]] uint16_t seek_record(TypedFile& f, uint32_t record_number);
[[nodiscard]] uint16_t file_size(TypedFile& f, uint32_t& records);
[[nodiscard]] uint16_t file_pos(TypedFile& f, uint32_t& record_number);
[[nodiscard]] uint16_t truncate(TypedFile& f);    // at the current position
// Untyped access (a TypedFile of record size 1 is an untyped file): up to
// count records; a short count at the end of the file is no error here.
[[nodiscard]] uint16_t block_read(TypedFile& f, void* buffer, uint16_t count, uint16_t& records_read);
[[nodiscard]] uint16_t block_write(TypedFile& f, const void* buffer, uint16_t count, uint16_t& records_written);

// Text files. A text file is bound either to a DOS file (assign_text) or to a
// device of the program's own (assign_device), as a Pascal text driver is.
class TextDevice {
public:
    virtual ~TextDevice() = default;
    enum Mode { INPUT, OUTPUT, APPEND };
    virtual uint16_t open(Mode mode) = 0;
    // Fills buf; got = 0 at end of file.
    virtual uint16_t read(uint8_t* buf, uint16_t size, uint16_t& got) = 0;
    virtual uint16_t write(const uint8_t* buf, uint16_t size) = 0;
    virtual uint16_t flush() = 0;
    virtual uint16_t close() = 0;
    // Back to the first byte; a device that cannot answers 1 (invalid function).
    virtual uint16_t rewind() { return dos::ERR_INVALID_FUNCTION; }
};

struct TextFile {
    PString name;
    std::shared_ptr<TextDevice> device;
    bool is_open = false;
    bool for_output = false;
    // read buffer
    uint8_t buffer[128] = {};
    uint16_t buf_pos = 0, buf_end = 0;
    bool at_eof = false;
};

void assign_text(TextFile& f, const PString& name);          // plain DOS file with file_mode
void assign_device(TextFile& f, std::shared_ptr<TextDevice> device);
[[nodiscard]] uint16_t reset(TextFile& f);
[[nodiscard]] uint16_t rewrite(TextFile& f);
[[nodiscard]] uint16_t append(TextFile& f);
[[nodiscard]] uint16_t close(TextFile& f);
// A file open for input back at its first byte, its buffer emptied.
[[nodiscard]] uint16_t rewind_text(TextFile& f);
// Reads up to CR LF, CR or LF (the line end is consumed, not stored), cut at 255.
[[nodiscard]] uint16_t read_line(TextFile& f, PString& line);
// A Ctrl-Z byte ends a text file being read.
constexpr uint8_t TEXT_END_MARK = 0x1A;

// Reads one byte; false at end of file.
bool read_char_refilling(TextFile& f, uint8_t& c, uint16_t& error);
// A byte other than Ctrl-Z waiting in the buffer, taken at once (only a
// file open for input has bytes there: opening and closing empty it);
// false when read_char has to take the long way (refills, the end, errors).
inline bool take_buffered_char(TextFile& f, uint8_t& c) {
    if (f.buf_pos < f.buf_end && f.buffer[f.buf_pos] != TEXT_END_MARK) [[likely]] {
        c = f.buffer[f.buf_pos++];
        return true;
    }
    return false;
}
inline bool read_char(TextFile& f, uint8_t& c, uint16_t& error) {
    if (take_buffered_char(f, c)) [[likely]] {
        error = 0;
        return true;
    }
    return read_char_refilling(f, c, error);
}
bool eof(TextFile& f);   // true at end of file (a Ctrl-Z byte counts as end)
[[nodiscard]] uint16_t write_text(TextFile& f, const PString& s);
[[nodiscard]] uint16_t write_line(TextFile& f, const PString& s);
