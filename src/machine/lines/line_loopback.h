// In-process line pairs for tests: two ends joined by bounded byte rings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "machine/lines/line.h"

struct LoopbackWire;

class LoopbackLine : public Line {
public:
    LoopbackLine(std::shared_ptr<LoopbackWire> wire, int side);
    std::size_t read(uint8_t* buf, std::size_t n) override;
    std::size_t write(const uint8_t* buf, std::size_t n) override;
    std::size_t available() override;
    // Waits (host time) until the other end has read everything written.
    void drain(int max_ms) override;
    void set_dtr(bool on) override;
    void set_rts(bool on) override;
    void send_break(int ms) override;
    bool dcd() override;
    bool cts() override;
    bool take_break() override;
    const std::atomic<uint64_t>* modem_changes() const override;
    void set_speed(uint32_t bps, char parity, int data_bits, int stop_bits) override;
    int poll_fd() const override { return -1; }
    std::string describe() const override;

    // What this end drives and was told, for tests.
    bool dtr() const;
    bool rts() const;
    int breaks_sent() const;
    LineSettings settings() const;
    // Room left for this end's writes.
    std::size_t space() const;

private:
    std::shared_ptr<LoopbackWire> wire_;
    int side_;
};
