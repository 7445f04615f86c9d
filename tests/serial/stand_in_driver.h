// A test double's base: the driver stands in the table for as long as it
// lives, then puts back the driver that stood there before. A double
// overrides the slots it plays; the others report "not supported".
#pragma once

#include "serial/port.h"

class StandInDriver : public PortDriver {
public:
    ~StandInDriver() override { install_port_driver(before_); }

protected:
    StandInDriver() : before_(port_driver()) { install_port_driver(*this); }
    // The driver that stood in the table before this one.
    PortDriver& before() { return before_; }

private:
    PortDriver& before_;
};
