// libFuzzer target: the Zmodem sender against a receiver whose answers the
// input scripts. The sender runs whole (zmodem_run, on the machine with a
// stepped clock, a file in drive C:) and before each step the script may
// answer: what a receiver would say to the last frame, any header of any
// type at any 32-bit position (hex, CRC-16 or CRC-32, damaged or not),
// noise, CAN bytes, time passing, the sysop's Esc, a full output ring.
// Whatever it says:
// - every data subpacket carries the file's own bytes at its position (none
//   past the end) with a good CRC;
// - between two answers no more than one window of file data goes out;
// - the window's figures stay within the file;
// - the run ends.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/fuzz_input.h"
#include "support/fuzz_machine.h"
#include "transfer/receiver_line.h"
#include "transfer/zmodem_protocol.h"
#include "transfer/zmodem_sender.h"
#include "transfer/zmodem_wire.h"

namespace {

constexpr std::size_t FILE_SIZES[] = {0, 1000, 8192, 20000};
constexpr uint32_t WINDOWS[] = {8192, 32768, 0};
constexpr uint16_t RECEIVER_BUFFERS[] = {0, 0, 1024, 4096};
constexpr long STEP_BUDGET = 400000;   // far more than the longest run of time-outs takes

// File number n of FILE_SIZES, made in drive C: the first time.
const std::string& file_bytes(std::size_t n) {
    static std::string bytes[4];
    static bool made[4] = {};
    if (!made[n]) {
        bytes[n].resize(FILE_SIZES[n]);
        uint32_t x = 12345;
        for (char& c : bytes[n]) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>(x >> 24);
        }
        write_fuzz_file("F" + std::to_string(n) + ".BIN", bytes[n].data(), bytes[n].size());
        made[n] = true;
    }
    return bytes[n];
}

bool esc_pressed = false;
bool sysop_pressed_esc() { return esc_pressed; }

// One input's run: the script, the line, and what the receiver's side saw.
struct Session {
    FuzzInput& in;
    FuzzRun& run;
    ReceiverLine& line;
    ZmodemSender& z;
    const std::string& file;
    uint32_t window;
    uint16_t receiver_buffer;

    bool data_frame = false;    // a ZDATA frame is open: its subpackets are file data
    bool info_next = false;     // the next subpacket is ZFILE's file information
    int64_t position = 0;       // where the open ZDATA frame's next data belongs
    uint64_t data_since_answer = 0;
    long steps = 0;

    void on_frame(const Frame& f) {
        if (f.kind == Frame::CANCEL || f.kind == Frame::RAW) {
            if (f.kind == Frame::CANCEL) data_frame = false;
            return;
        }
        if (f.kind == Frame::HEADER) {
            fuzz_check(f.crc_ok, "a header the sender sent fails its CRC");
            info_next = f.type == ZFILE;
            if (f.type == ZDATA) {
                data_frame = true;
                position = f.position();
            } else if (f.type == ZFILE) {
                data_frame = false;
            }   // another header inside a frame (a ZNAK) leaves it open
            return;
        }
        fuzz_check(f.crc_ok, "a subpacket the sender sent fails its CRC");
        if (info_next) {
            info_next = false;
            return;
        }
        fuzz_check(data_frame, "a data subpacket outside a ZDATA frame");
        if (position >= static_cast<int64_t>(file.size())) {
            fuzz_check(f.data.empty(), "data past the end of the file");
        } else {
            fuzz_check(f.data == file.substr(static_cast<std::size_t>(position), f.data.size()),
                       "a subpacket that is not the file's bytes at its position");
        }
        position += static_cast<int64_t>(f.data.size());
        data_since_answer += f.data.size();
        if (window > 0) fuzz_check(data_since_answer <= window, "more than a window between two answers");
        if (f.end == ZCRCE || f.end == ZCRCW) data_frame = false;
    }

    void answer(const std::string& bytes) {
        line.reply(bytes);
        data_since_answer = 0;
    }

    uint32_t position_from_input() {
        switch (in.byte() % 4) {
            case 0: {
                uint32_t p = 0;
                for (int i = 0; i < 4; ++i) p |= static_cast<uint32_t>(in.byte()) << (8 * i);
                return p;
            }
            case 1: return static_cast<uint32_t>(position);
            case 2: return static_cast<uint32_t>(file.size());
            default: return 0;
        }
    }

    std::string header(uint8_t type, uint32_t p) {
        const uint8_t how = in.byte();
        std::string h = how % 3 == 0 ? hex_header(type, p) : how % 3 == 1 ? bin16_header(type, p) : bin32_header(type, p);
        if (how & 0x80) h[4 + in.byte() % (h.size() - 4)] ^= static_cast<char>(1 + in.byte() % 255);
        return h;
    }

    // What a receiver that follows the protocol would say where the sender
    // stands (nothing before it asks anything).
    std::string natural_answer() {
        const uint32_t at = static_cast<uint32_t>(position);
        switch (z.state) {
            case ZS_START: return "";
            case ZS_WAIT_RINIT: case ZS_WAIT_EOF_REPLY: return rinit_header(receiver_buffer, ZRINIT_CANFC32);
            case ZS_WAIT_FILE_REPLY: return hex_header(ZRPOS, 0u);
            case ZS_WAIT_FIN: return hex_header(ZFIN, 0u);
            default: return hex_header(ZACK, at);
        }
    }

    // Before each step: the next part of the script, once the sender has
    // taken what it was told before.
    void before_step() {
        fuzz_check(++steps < STEP_BUDGET, "the send never ends");
        line.decoder.frames.clear();   // each frame was checked as it came
        fuzz_check(sent_so_far(z) >= 0 && sent_so_far(z) <= static_cast<int32_t>(file.size()),
                   "Transferred outside the file");
        fuzz_check(left_to_send(z) >= 0 && left_to_send(z) <= static_cast<int32_t>(file.size()),
                   "Remaining outside the file");
        // A new ZDATA frame starts at the sender's position: the receiver
        // looks for its header, as one does after asking for data again.
        if (z.state == ZS_START_DATA) {
            line.decoder.resync();
            data_frame = false;
        }
        if (!line.input.empty() || in.empty()) return;
        switch (in.byte() % 12) {
            case 0: case 1: case 2: case 3: {
                const std::string natural = natural_answer();
                if (!natural.empty()) answer(natural);
                break;
            }
            case 4: answer(header(static_cast<uint8_t>(in.byte() % 20), position_from_input())); break;
            case 5: {
                const uint16_t buffer = static_cast<uint16_t>(in.byte() << 8 | in.byte());
                answer(rinit_header(buffer, in.byte()));
                break;
            }
            case 6: answer(in.bytes(in.byte() % 16)); break;
            case 7: answer(std::string(in.byte() % 8, static_cast<char>(CAN))); break;
            case 8: run.clock().advance_ms(1000 * static_cast<int64_t>(in.byte())); break;
            case 9: esc_pressed = true; break;
            case 10: line.queued = static_cast<uint16_t>(in.byte() * 20); break;
            default: line.queued = 0; break;
        }
    }
};

Session* session = nullptr;

void before_each_step(ZmodemSender&) { session->before_step(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzRun run(1000);   // each sleep of the run is a second
    FuzzInput in(data, size);
    const std::size_t file_number = in.byte() % 4;
    const std::string& file = file_bytes(file_number);
    const uint32_t window = WINDOWS[in.byte() % 3];
    const uint16_t receiver_buffer = RECEIVER_BUFFERS[in.byte() % 4];

    ReceiverLine line;
    ZmodemSender* z = zmodem_create(&line.port, 0);
    fuzz_check(z != nullptr, "no sender");
    z->window_size = window;
    set_file_mask(*z, PString("C:\\F" + std::to_string(file_number) + ".BIN"));
    z->transfer.idle_hook = before_each_step;
    esc_pressed = false;
    line.port.abort_check = sysop_pressed_esc;
    Session s{in, run, line, *z, file, window, receiver_buffer};
    session = &s;
    line.decoder.on_frame = [&s](const Frame& f) { s.on_frame(f); };

    zmodem_run(*z);

    session = nullptr;
    zmodem_free(z);
    return 0;
}
