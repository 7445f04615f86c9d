// Lines over host descriptors (sockets, terminals, pipes): non-blocking block
// I/O, a bounded output buffer, carrier as "the connection is alive", and the
// hang-up and inherited-descriptor rules.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "machine/lines/line.h"
#include "machine/lines/line_tty.h"

// Most bytes a line holds back when the host takes no more.
constexpr std::size_t LINE_OUTPUT_CAPACITY = 64 * 1024;
// Most raw bytes a line that answers its peer (telnet) decodes at a time.
constexpr std::size_t LINE_DECODE_PIECE = 4096;
// Such a line reads nothing while it holds LINE_OUTPUT_CAPACITY bytes or
// more (a peer that does not read is not buffered for), and an answer is
// never longer than the command it answers (3 bytes): its output stays
// under this.
constexpr std::size_t LINE_OUTPUT_MOST = LINE_OUTPUT_CAPACITY + LINE_DECODE_PIECE + 3;

class FdLine : public Line {
public:
    struct Setup {
        int in_fd = -1;
        int out_fd = -1;
        bool own_in = false;           // the line closes in_fd
        bool own_out = false;          // the line closes out_fd
        bool hang_up_on_dtr = false;   // a socket of ours: DTR drop closes it (an inherited one is shut down)
        bool serial = false;           // a tty device of ours: raw, modem control, speed
        bool inherited_tty = false;    // a terminal from the BBS: raw while open
        // Descriptors whose file status flags (O_NONBLOCK) are put back on close.
        std::vector<std::pair<int, int>> restore_flags;
        // TCP sockets whose TCP_NODELAY the line turned on, with the value it had.
        std::vector<std::pair<int, int>> restore_nodelay;
        std::string name;
    };
    explicit FdLine(const Setup& setup);
    ~FdLine() override;

    std::size_t read(uint8_t* buf, std::size_t n) override;
    std::size_t write(const uint8_t* buf, std::size_t n) override;
    std::size_t available() override;
    void flush() override;
    void discard_output() override;
    void drain(int max_ms) override;
    void close() override;
    void set_dtr(bool on) override;
    void set_rts(bool on) override;
    void send_break(int ms) override;
    bool dcd() override;
    bool cts() override;
    bool dsr() override;
    bool ri() override;
    const std::atomic<uint64_t>* modem_changes() const override { return tty_status_ ? nullptr : &modem_changes_; }
    void set_speed(uint32_t bps, char parity, int data_bits, int stop_bits) override;
    bool host_settings(LineSettings& s) override;
    int poll_fd() const override;
    int output_fd() const override { return out_dead_ ? -1 : out_fd_; }
    bool output_waiting() const override { return output_pending() > 0; }
    std::string describe() const override;

    // The line is over for good (carrier gone), and why.
    bool ended() const { return ended_; }
    bool tty_mode_active() const { return tty_mode_.active(); }
    std::size_t output_pending() const { return out_.size() - out_pos_; }
    // Marks the line over; what is still readable stays readable.
    void end(const std::string& why);

protected:
    // Telnet: raw input to data (and replies via queue_output), data to raw.
    virtual bool encodes() const { return false; }
    virtual void decode(const uint8_t* raw, std::size_t n, std::vector<uint8_t>& data) {}
    // Appends the wire form of data to out while out.size() < limit; returns bytes taken.
    virtual std::size_t encode(const uint8_t* data, std::size_t n, std::vector<uint8_t>& out,
                               std::size_t limit) { return 0; }
    // A read or write failed with err; true when that ends the line.
    virtual bool error_ends_line(int err) const { return true; }
    // A read returned 0; true when that is the end of input.
    virtual bool zero_read_is_end() const { return true; }

    void queue_output(const uint8_t* p, std::size_t n);
    // An answering line whose peer does not read takes no more from it.
    bool throttled() const { return encodes() && output_pending() >= LINE_OUTPUT_CAPACITY; }
    // Reads raw bytes: > 0 bytes, 0 nothing now (or the end).
    std::size_t raw_read(uint8_t* p, std::size_t n);
    // Writes raw bytes: how many the host took.
    std::size_t raw_write(const uint8_t* p, std::size_t n);
    // Polls the input descriptor without reading: revents, 0 for none.
    short poll_input();
    // Input the line holds itself (the rest of a record the last read did
    // not take): the descriptor does not show it, so the line is looked at
    // without waiting on it.
    bool input_held() const { return in_pos_ < in_.size(); }
    bool check_due();   // at most one peer check a millisecond

    int in_fd_;
    int out_fd_;
    std::vector<uint8_t> in_;   // decoded input not yet read
    std::size_t in_pos_ = 0;

private:
    void release(bool hang_up);
    int modem_bits();
    std::size_t take_input(uint8_t* buf, std::size_t n);
    // The length of the next record of a socket that keeps its writes as
    // records (SEQPACKET), which a shorter read would cut; 0 for others.
    std::size_t next_record_size();

    Setup setup_;
    bool in_socket_ = false;
    bool in_records_ = false;   // a socket of records (SEQPACKET, datagrams)
    bool in_tcp_ = false;       // a TCP socket: each read acknowledged at once
    bool out_socket_ = false;
    bool out_pipe_ = false;
    bool tty_status_ = false;
    TtyMode tty_mode_;
    std::vector<uint8_t> out_;
    std::size_t out_pos_ = 0;
    std::vector<uint8_t> scratch_;
    bool dtr_ = false;
    bool ended_ = false;
    bool in_eof_ = false;
    bool out_dead_ = false;
    std::string why_;
    std::chrono::steady_clock::time_point next_check_{};
    std::chrono::steady_clock::time_point next_modem_{};
    int modem_cache_ = 0;
    std::atomic<uint64_t> modem_changes_{0};   // a socket's or pipe's signals change only when the line ends
};

// A line without carrier that says why on stderr (a caller who never came).
std::unique_ptr<Line> dead_line(const std::string& setting, const std::string& why);
// Reports a line that has no caller on stderr.
void report_line_failure(const std::string& setting, const std::string& why);
// stdio (0, 1) and fd:N: descriptors the BBS keeps; the line never closes
// them. Null with why set when a descriptor is not open (also one of 0-2 the
// program was started with closed, which holds the null device).
std::unique_ptr<Line> open_inherited_line(int in_fd, int out_fd, bool telnet, const std::string& setting,
                                          std::string& why);
