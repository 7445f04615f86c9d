// A machine with the loop driver installed over a loopback pair on COM1
// (the door's end) and the far end kept as the peer; the stepped clock moves
// 10 ms at every idle call so waits end.
#pragma once

#include <string>
#include <vector>

#include "machine/lines/line_loopback.h"
#include "serial/port.h"
#include "support/machine_fixture.h"

class SerialTest : public MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens COM1 (com_index 0) with the given ring sizes; fails the test if it cannot.
    PortRecord* open_com1(uint16_t in_size = 512, uint16_t out_size = 512);
    // The peer sends bytes; they are in the port's input ring on return.
    void peer_sends(const std::string& bytes);
    // The peer sends bytes once the monotonic clock has moved ms on from now.
    void peer_sends_after(int64_t ms, const std::string& bytes);
    // Everything the port has put on the line so far, as the peer reads it.
    std::string peer_received();
    // Puts the tick clock at exactly the given value (0..1573039).
    void set_tick_clock(int32_t ticks);

    LoopbackLine* peer() { return peer_.get(); }
    LoopbackLine* door_end() { return door_end_; }

    PortRecord* port = nullptr;

private:
    struct Scheduled {
        int64_t at_ms;
        std::string bytes;
    };
    std::vector<Scheduled> scheduled_;
    bool hook_installed_ = false;
    std::unique_ptr<LoopbackLine> peer_;
    LoopbackLine* door_end_ = nullptr;
};
