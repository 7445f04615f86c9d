// The sender's tests: a port driver whose far end is a scripted Zmodem
// receiver in the test (it decodes every frame the sender puts on the line
// and answers as the test says), and the machine under them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "call/door_state.h"
#include "machine/core/clock.h"
#include "serial/port.h"
#include "support/machine_fixture.h"
#include "support/scoped_env.h"
#include "transfer/crc.h"
#include "transfer/receiver_line.h"
#include "transfer/zmodem_wire.h"
#include "transfer/zmodem_protocol.h"
#include "transfer/zmodem_sender.h"

// A receiver that behaves as rz does: ZRINIT for ZRQINIT, ZRPOS 0 for each
// file (or ZSKIP for the names in skip), collects the data at its positions,
// ZRINIT after ZEOF, ZFIN for ZFIN, ZACK for a ZCRCW subpacket when it gave
// a buffer size and for every ZCRCQ subpacket. Tests change its answers
// through the hooks.
struct ScriptedReceiver {
    explicit ScriptedReceiver(ReceiverLine& line);

    ReceiverLine& line;
    uint16_t buffer_size = 0;
    uint8_t flags = ZRINIT_CANFC32;
    std::vector<std::string> skip;          // file names answered with ZSKIP
    bool answer_rqinit = true;
    // Called for every frame before the standard answer; true: answered.
    std::function<bool(const Frame&)> before;

    struct File {
        std::string info;
        std::string data;
        bool eof = false;
        uint32_t eof_position = 0;
    };
    std::vector<File> files;
    // Asks the sender to go on from position (drops what it sent after).
    void reposition_to(uint32_t pos) {
        line.decoder.resync();
        line.reply(hex_header(ZRPOS, pos));
    }
    std::vector<uint16_t> block_sizes;      // data length of every subpacket
    std::vector<uint8_t> block_ends;
    uint32_t position = 0;                  // where the next data goes
    bool bad_crc_seen = false;

private:
    void on_frame(const Frame& f);
    bool in_file_info_ = false;
};

// A machine with a ReceiverLine under a sender, files in drive C:.
class TransferTest : public MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A sender for the line's port with no window; fails the test when it cannot be made.
    ZmodemSender& make_sender(const std::string& mask);
    // A new line and receiver, and no sender: the next case of a table.
    void next_case();
    // The batch run to its end; returns the final status (modulo the class).
    uint16_t run_batch();

    // Headers of the given type the sender sent, in order.
    std::vector<Frame> headers_of(uint8_t type) const;
    std::vector<Frame> data_frames() const;
    std::string random_bytes(std::size_t n, uint32_t seed) const;

    std::unique_ptr<ReceiverLine> line;
    std::unique_ptr<ScriptedReceiver> receiver;
    ZmodemSender* sender = nullptr;

private:
    int carry_hook_ = -1;
};
