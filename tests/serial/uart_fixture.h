// A machine with the UART driver installed and COM1 on a loopback pair (the
// far end is the peer). The door's end of the wire counts its RTS changes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "machine/com/com_ports.h"
#include "machine/lines/line_loopback.h"
#include "serial/port.h"
#include "serial/uart_driver.h"
#include "support/machine_fixture.h"

// A line that passes everything to a loopback end and counts RTS changes and
// the writes that moved bytes.
class CountingLine : public Line {
public:
    explicit CountingLine(std::unique_ptr<Line> inner) : inner_(std::move(inner)) {}
    std::size_t read(uint8_t* buf, std::size_t n) override { return inner_->read(buf, n); }
    std::size_t write(const uint8_t* buf, std::size_t n) override {
        const std::size_t done = inner_->write(buf, n);
        if (done > 0) ++writes;
        return done;
    }
    std::size_t available() override { return inner_->available(); }
    void set_dtr(bool on) override { inner_->set_dtr(on); }
    void set_rts(bool on) override {
        if (on != rts_) ++rts_changes;
        rts_ = on;
        inner_->set_rts(on);
    }
    void send_break(int ms) override { inner_->send_break(ms); }
    bool dcd() override { return inner_->dcd(); }
    bool cts() override { return inner_->cts(); }
    bool dsr() override { return inner_->dsr(); }
    bool ri() override { return inner_->ri(); }
    bool take_break() override { return inner_->take_break(); }
    void set_speed(uint32_t bps, char parity, int data_bits, int stop_bits) override {
        inner_->set_speed(bps, parity, data_bits, stop_bits);
    }
    int poll_fd() const override { return -1; }
    std::string describe() const override { return "counting " + inner_->describe(); }
    LoopbackLine* loopback() { return static_cast<LoopbackLine*>(inner_.get()); }

    int rts_changes = 0;
    int writes = 0;

private:
    std::unique_ptr<Line> inner_;
    bool rts_ = true;
};

class UartDriverTest : public MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Puts a fresh pair on COM n (1..8); returns the peer.
    LoopbackLine* connect(int n, std::size_t capacity = 65536);
    // Opens com_index with the driver; the test fails when it cannot.
    PortRecord* open(uint8_t com_index = 0, uint16_t in_size = 512, uint16_t out_size = 512);
    // Idle calls: the chips exchange bytes with their lines and interrupts run.
    void settle(int times = 1);
    // Idle calls until the open ports' input stops changing.
    void settle_input();
    void peer_sends(const std::string& bytes);
    std::string peer_got();
    // Everything waiting in the port's input ring, taken out with receive_byte.
    std::string take_input(PortRecord* p);

    LoopbackLine* peer = nullptr;   // the far end of COM1
    CountingLine* wire = nullptr;   // the door's end of COM1
    PortRecord* port = nullptr;
    std::vector<std::unique_ptr<LoopbackLine>> peers;
};

inline std::string bytes_of(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s.push_back(static_cast<char>(b));
    return s;
}
