// Ten doors on one board, one a node, that start or leave at the same moment
// and so contend for the shared host files: every hidden/visible change
// reaches NODE.CFG, and no start trips over PROTOCOL.CFG.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "call/protocol_file.h"
#include "e2e/door_runner.h"

using namespace door_e2e;

namespace {

constexpr int NODES = 10;
constexpr std::size_t NODE_SIZE = 346;
constexpr std::size_t AT_STATUS = 321;
constexpr std::size_t NODE_RECORDS = 300;

const char* const INI =
    "NUMBERS=@X0B\nLABELS=@X03\nVALUES=@X1F\nBRACKETS=@X09\nHIGHLIGHT=@X4E\nTITLE=@X1E\nHELP=@X02\n"
    "DISABLED=@X08\n;\n;\nFILL=250\n";

class Contention : public ::testing::Test {
protected:
    void SetUp() override {
        home.write("KORVEN.INI", INI);
        ProtocolRecord p;
        p.set_protocol_name(1, "Zmodem");
        home.write("PROTOCOL.CFG", std::string(reinterpret_cast<const char*>(p.data()), ProtocolRecord::size));
        // Records after the tenth are kept as they are; a long file makes each
        // update hold the file for a while, as a slow disk or a busy machine does.
        home.write("NODE.CFG", std::string(NODE_RECORDS * NODE_SIZE, '\0'));
        for (int n = 0; n < NODES; ++n) home.write_host(sample_host(), n);
    }
    // Starts a door on every node with the keys, all at once, or each once
    // the one before waits for a key.
    std::vector<std::unique_ptr<DoorProcess>> start_all(const std::string& keys, bool one_by_one) {
        std::vector<std::unique_ptr<DoorProcess>> doors;
        for (int n = 0; n < NODES; ++n) {
            RunOptions o;
            o.env["MORVANEHOME"] = home.morvanehome();
            o.cwd = home.dir();
            o.args = {"-N" + std::to_string(n)};
            o.keys = keys;
            o.screen_dump = true;
            o.timeout_ms = 30000;
            doors.push_back(std::make_unique<DoorProcess>(o));
            if (one_by_one) {
                EXPECT_TRUE(waits_for_a_key(doors.back()->pid(), 20000)) << "node " << n;
            }
        }
        return doors;
    }
    FixtureHome home;
};

TEST_F(Contention, TenNodesLeavingTogetherAllReachTheNodeFile) {
    for (int round = 0; round < 10; ++round) {
        // Each caller's hidden flag before the call, toggled once during it.
        bool hidden[NODES];
        for (int n = 0; n < NODES; ++n) {
            hidden[n] = ((round * 7 + n * 3) % 5) < 2;
            CallerRecord c = sample_caller();
            c.set_hidden_user(hidden[n]);
            home.write_caller(c, n);
        }
        auto doors = start_all("10\r", true);   // item 10 (Hidden User), changed with Enter
        for (auto& d : doors) d->send_keys("\x1b");   // all leave at once
        for (int n = 0; n < NODES; ++n) {
            RunResult r = doors[static_cast<std::size_t>(n)]->wait();
            ASSERT_FALSE(r.timed_out) << "round " << round << ", node " << n;
            EXPECT_EQ(r.exit_code, 0) << "round " << round << ", node " << n << ": " << r.err;
            EXPECT_EQ(home.read_caller(n).hidden_user(), !hidden[n]) << "round " << round << ", node " << n;
        }
        const std::string nodes = home.read("NODE.CFG");
        ASSERT_EQ(nodes.size(), NODE_RECORDS * NODE_SIZE);
        for (int n = 0; n < NODES; ++n)
            EXPECT_EQ(static_cast<int>(nodes[static_cast<std::size_t>(n) * NODE_SIZE + AT_STATUS]), hidden[n] ? 5 : 8)
                << "round " << round << ": node " << n << " has the status of a caller who is "
                << (hidden[n] ? "visible" : "hidden");
    }
}

// Enabled once PROTOCOL.CFG is opened for reading with retries (the start-up
// opens it read/write, deny write, so two starting nodes collide).
TEST_F(Contention, TenNodesStartingTogetherAllReachTheSettingsScreen) {
    for (int n = 0; n < NODES; ++n) home.write_caller(sample_caller(), n);
    for (int round = 0; round < 20; ++round) {
        auto doors = start_all("\x1b", false);   // straight out again once the screen is up
        for (int n = 0; n < NODES; ++n) {
            RunResult r = doors[static_cast<std::size_t>(n)]->wait();
            ASSERT_FALSE(r.timed_out) << "round " << round << ", node " << n;
            EXPECT_EQ(r.exit_code, 0) << "round " << round << ", node " << n << ": " << r.err;
            EXPECT_FALSE(r.screen_contains("intercepted a run-time error"))
                << "round " << round << ", node " << n << ":\n" << r.screen_dump;
        }
    }
}

}  // namespace
