// libFuzzer target: the Zmodem header search over whatever a caller sends.
// The input is cut into pieces (each piece's length from one input byte)
// that arrive one after another, each followed by one search, so every
// partial state is kept across calls. Whatever arrives, the search stays
// in its states, reports only its own statuses and reads no byte twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>

#include "serial/port.h"
#include "transfer/zmodem_framing.h"
#include "transfer/zmodem_protocol.h"
#include "transfer/zmodem_records.h"

namespace {

// The caller's bytes, and nothing sent back: the search never transmits.
class FuzzLine : public PortDriver {
public:
    bool input_ready(PortRecord*) override { return !bytes.empty(); }
    void receive_byte(PortRecord*, uint8_t& b) override {
        if (bytes.empty()) std::abort();   // the search read past what was there
        b = bytes.front();
        bytes.pop_front();
        port_status = 0;
    }
    void transmit_byte(PortRecord*, uint8_t) override { std::abort(); }
    std::deque<uint8_t> bytes;
};

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static FuzzLine line;
    install_port_driver(line);
    PortRecord port;
    port_record_defaults(&port, nullptr);
    port.strip_class = true;
    ZmodemSender z;
    z.transfer.port = &port;
    line.bytes.clear();

    std::size_t at = 0;
    while (at < size) {
        const std::size_t piece = 1 + data[at] % 32;
        ++at;
        for (std::size_t i = 0; i < piece && at < size; ++i, ++at) line.bytes.push_back(data[at]);
        const ZmodemEvent event = receive_header(z);
        check(event == ZEVENT_HEADER || event == ZEVENT_NOTHING || event == ZEVENT_CANCELLED || event == ZEVENT_BAD ||
              event == ZEVENT_FRAME_END);
        check(z.hunt_state <= HUNT_DONE);
        check(z.bin_index <= 9 && z.hex_index <= 7);
        check(z.can_count <= 5);
        if (event == ZEVENT_HEADER || event == ZEVENT_CANCELLED) {
            // As the sender does after each step: a new search from the start.
            z.hunt_state = HUNT_PAD;
            if (event == ZEVENT_CANCELLED) z.can_count = 0;
        } else if (event == ZEVENT_NOTHING) {
            check(line.bytes.empty());   // a search that found nothing took every byte there was
        }
    }
    return 0;
}
