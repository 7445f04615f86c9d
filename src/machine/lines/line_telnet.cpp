/*
 * Ties a telnet codec to a socket line: incoming bytes are stripped of commands, outgoing ones
 * escaped, and the codec's answers pass through reply_, which is empty again after each use.
 */
#include "machine/lines/line_telnet.h"

TelnetLine::TelnetLine(const Setup& setup) : FdLine(setup) {
    codec_.start(reply_);
    queue_output(reply_.data(), reply_.size());
    reply_.clear();
    flush();
}

void TelnetLine::decode(const uint8_t* raw, std::size_t n, std::vector<uint8_t>& data) {
    codec_.decode(raw, n, data, reply_);
    if (!reply_.empty()) {
        queue_output(reply_.data(), reply_.size());
        reply_.clear();
    }
}

std::size_t TelnetLine::encode(const uint8_t* data, std::size_t n, std::vector<uint8_t>& out,
                               std::size_t limit) {
    return codec_.encode(data, n, out, limit);
}

// A telnet break carries no length, so the duration is ignored.
void TelnetLine::send_break(int) {
    if (ended()) return;
    codec_.encode_break(reply_);
    queue_output(reply_.data(), reply_.size());
    reply_.clear();
    flush();
}

bool TelnetLine::take_break() { return codec_.take_break(); }
