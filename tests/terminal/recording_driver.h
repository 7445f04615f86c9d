// A port driver for the terminal tests: records every byte handed to
// transmit_byte, can refuse bytes for a while (output not ready), and
// reports carrier as told.
#pragma once

#include <functional>
#include <string>

#include "serial/port.h"

class RecordingDriver {
public:
    RecordingDriver() {
        saved_ = port_driver;
        active_ = this;
        port_driver.output_ready = [](PortRecord* p) {
            ++active_->ready_queries;
            if (active_->busy_queries > 0) {
                --active_->busy_queries;
                return false;
            }
            return true;
        };
        port_driver.transmit_byte = [](PortRecord* p, uint8_t b) {
            if (p != &active_->port) active_->wrong_port = true;
            if (active_->on_byte) active_->on_byte(b);
            active_->sent += static_cast<char>(b);
            port_status = 0;
        };
        port_driver.read_modem_status = [](PortRecord* p) -> uint8_t {
            return active_->carrier ? MSR_DCD | MSR_CTS | MSR_DSR : MSR_CTS | MSR_DSR;
        };
    }
    ~RecordingDriver() {
        port_driver = saved_;
        active_ = nullptr;
    }
    RecordingDriver(const RecordingDriver&) = delete;
    RecordingDriver& operator=(const RecordingDriver&) = delete;

    PortRecord port;            // the door's port while the driver stands
    std::string sent;           // every byte transmitted, in order
    bool carrier = true;
    int busy_queries = 0;       // this many ready tests answer "not ready" first
    int ready_queries = 0;
    bool wrong_port = false;
    std::function<void(uint8_t)> on_byte;   // called before a byte is recorded

private:
    PortDriver saved_;
    static inline RecordingDriver* active_ = nullptr;
};
