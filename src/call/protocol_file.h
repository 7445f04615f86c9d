// The first record of the host's PROTOCOL.CFG: the names of the ten transfer
// protocols. The rest of the record is the host's own.
#pragma once

#include "call/records.h"

class ProtocolRecord : public RecordImage<380> {
public:
    static constexpr int count = 10;
    // protocol k (1..10)
    PString protocol_name(int k) const { return string_at(21 * (k - 1), 20); }
    void set_protocol_name(int k, const PString& v) { set_string(21 * (k - 1), 20, v); }
};
