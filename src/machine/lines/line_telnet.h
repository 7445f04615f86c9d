// Socket lines that speak telnet (telnet-fd:, telnet-listen:, telnet:).
#pragma once

#include "machine/lines/line_fd.h"
#include "machine/lines/line_telnet_codec.h"

// Overrides the FdLine hooks so that the bytes on the descriptor and the line's data can differ in
// length and content.
class TelnetLine : public FdLine {
public:
    explicit TelnetLine(const Setup& setup);
    void send_break(int ms) override;
    bool take_break() override;
    const TelnetCodec& codec() const { return codec_; }

protected:
    bool encodes() const override { return true; }
    void decode(const uint8_t* raw, std::size_t n, std::vector<uint8_t>& data) override;
    std::size_t encode(const uint8_t* data, std::size_t n, std::vector<uint8_t>& out,
                       std::size_t limit) override;

private:
    TelnetCodec codec_;
    // Scratch for codec output, kept as a member to reuse its storage; each user clears it after
    // queueing.
    std::vector<uint8_t> reply_;
};
