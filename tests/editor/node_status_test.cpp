/*
 * Runs update_node_status() on a NODE.CFG made of pseudo-random records and compares the file with
 * what it should have become. The expected bytes are built from the same input: the first ten
 * records are written back field by field, the own node's status byte at offset 321 is set, a
 * short file is filled up to ten records, and whatever follows the tenth stays. Other tests hold
 * the file open as another node, move it to the home directory or leave it out, and watch the open
 * attempts, the machine clock and failed_updates().
 */
#include "editor/node_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "call/door_state.h"
#include "call/failed_updates.h"
#include "call/host_files.h"
#include "call/node_file.h"
#include "machine/core/process.h"
#include "machine/dos/dos.h"
#include "serial/kit_state.h"
#include "support/machine_fixture.h"
#include "support/other_node.h"

namespace {

// Node numbers count from 0 and record i starts at byte i * N, so the status of node 3 is at 3 * N
// + 321.
constexpr std::size_t N = NodeRecord::size;

// Field layout of a node record: where each string starts and its most characters.
struct StringField {
    // The byte at offset holds the length and the characters follow it, so a field takes max + 1
    // bytes: the first one fills bytes 0 to 30 and the second starts at 31.
    std::size_t offset, max;
};
constexpr StringField STRINGS[] = {{0, 30}, {31, 30}, {64, 255}, {323, 20}};

class NodeStatus : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        reset_kit_state();
        set_share_mode(true, false);
    }
    void TearDown() override {
        reset_kit_state();
        MachineTest::TearDown();
    }

    // A record of pseudo-random bytes whose strings have lengths within their fields.
    static std::string random_record(uint32_t seed) {
        std::string r(N, '\0');
        // The shifts below turn zero into zero, so a zero state would give a record of zeros; the
        // + 1 keeps seed 0 from that. The same seed gives the same record each time.
        uint32_t x = seed * 2654435761u + 1;
        for (auto& c : r) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x >> 24);
        }
        // Brings the random length byte into its field's range: 200 in a 30-character field
        // becomes 200 % 31 = 14. With max 255 the byte stays as it is. The cast to uint8_t comes
        // first because a negative char would turn into a huge size_t.
        for (auto s : STRINGS) r[s.offset] = static_cast<char>(static_cast<uint8_t>(r[s.offset]) % (s.max + 1));
        return r;
    }
    // What the door writes back for a record: the fields, with the bytes after
    // each string's length zero.
    static std::string fields_only(std::string r) {
        for (auto s : STRINGS) {
            const std::size_t len = static_cast<uint8_t>(r[s.offset]);
            // With length 14 in the first field, bytes 15 to 30 are cleared; a full field leaves
            // nothing to clear.
            for (std::size_t i = s.offset + 1 + len; i <= s.offset + s.max; ++i) r[i] = '\0';
        }
        return r;
    }
    static std::string records(std::size_t count, uint32_t seed = 1) {
        std::string f;
        // Neighbouring records get neighbouring seeds and so differ, which makes a record written
        // to the wrong place show up.
        for (std::size_t i = 0; i < count; ++i) f += random_record(seed + static_cast<uint32_t>(i));
        return f;
    }
    std::string record_of(const std::string& file, std::size_t i) const { return file.substr(i * N, N); }
};

TEST_F(NodeStatus, OwnNodeMarkedAndEverythingElseKept) {
    struct Case {
        uint8_t node;
        bool hidden;
        uint8_t status;
    };
    // Covers both status values, and with nodes 0 and 9 the first and the last of the ten records.
    for (const Case c : {Case{3, true, NODE_STATUS_HIDDEN}, Case{3, false, NODE_STATUS_VISIBLE},
                         Case{0, true, NODE_STATUS_HIDDEN}, Case{9, false, NODE_STATUS_VISIBLE}}) {
        const std::string before = records(10, 40 + c.node);
        write_host_file("NODE.CFG", before);
        node_number = c.node;
        caller.set_hidden_user(c.hidden);
        update_node_status();
        const std::string after = read_host_file("NODE.CFG");
        ASSERT_EQ(after.size(), 10 * N);
        for (std::size_t i = 0; i < 10; ++i) {
            // All ten records are expected in the rewritten form, not only the own one; the status
            // byte is then the one further difference.
            std::string want = fields_only(record_of(before, i));
            if (i == c.node) want[321] = static_cast<char>(c.status);
            EXPECT_EQ(record_of(after, i), want) << "node " << int(c.node) << ", record " << i;
        }
        // It is 1 again in each round, so the count belongs to the latest update and does not add
        // up over the loop.
        EXPECT_EQ(host_file_open_attempts(), 1);
    }
}

TEST_F(NodeStatus, StringLengthsPastTheFieldAreCut) {
    std::string before = records(10);
    before[3 * N + 0] = static_cast<char>(200);   // a name "200 long" in a 30-character field
    write_host_file("NODE.CFG", before);
    node_number = 3;
    update_node_status();
    const std::string after = read_host_file("NODE.CFG");
    // The length is cut to the 30 characters of the field, and so all 30 bytes behind it count as
    // text and are kept.
    EXPECT_EQ(static_cast<uint8_t>(after[3 * N]), 30);
    EXPECT_EQ(after.substr(3 * N + 1, 30), before.substr(3 * N + 1, 30));
}

TEST_F(NodeStatus, ShortFileGrowsToTenRecords) {
    struct Case {
        uint8_t node;
        bool status_set;
    };
    // Node 2 has a record among the four in the file and gets its status. Node 7 lies beyond them,
    // so its record is only added, all zero, and no status is set in it.
    for (const Case c : {Case{2, true}, Case{7, false}}) {
        const std::string before = records(4);
        write_host_file("NODE.CFG", before);
        node_number = c.node;
        caller.set_hidden_user(true);
        update_node_status();
        const std::string after = read_host_file("NODE.CFG");
        ASSERT_EQ(after.size(), 10 * N) << "node " << int(c.node);
        for (std::size_t i = 0; i < 4; ++i) {
            std::string want = fields_only(record_of(before, i));
            if (c.status_set && i == c.node) want[321] = static_cast<char>(NODE_STATUS_HIDDEN);
            EXPECT_EQ(record_of(after, i), want) << "record " << i;
        }
        for (std::size_t i = 4; i < 10; ++i)
            EXPECT_EQ(record_of(after, i), std::string(N, '\0')) << "node " << int(c.node) << ", record " << i;
    }
}

TEST_F(NodeStatus, EmptyFileBecomesTenEmptyRecords) {
    write_host_file("NODE.CFG", "");
    // Node 1 has no record in an empty file, so no status byte is expected and the ten records are
    // all zero.
    node_number = 1;
    update_node_status();
    EXPECT_EQ(read_host_file("NODE.CFG"), std::string(10 * N, '\0'));
}

TEST_F(NodeStatus, RecordsAfterTheTenthAreKeptAsTheyWere) {
    const std::string before = records(13, 5);
    write_host_file("NODE.CFG", before);
    node_number = 4;
    caller.set_hidden_user(true);
    update_node_status();
    const std::string after = read_host_file("NODE.CFG");
    ASSERT_EQ(after.size(), 13 * N);
    // Compared with the raw input, not with fields_only(): from the eleventh record on, even the
    // bytes behind a string's length must survive.
    for (std::size_t i = 10; i < 13; ++i) EXPECT_EQ(record_of(after, i), record_of(before, i)) << "record " << i;
    EXPECT_EQ(static_cast<uint8_t>(after[4 * N + 321]), NODE_STATUS_HIDDEN);
}

TEST_F(NodeStatus, FileInTheHomeDirectory) {
    ASSERT_EQ(mkdir(host_file("BBS").c_str(), 0755), 0);
    write_host_file("BBS/NODE.CFG", records(10));
    // Two records, because an update of this file would make it grow to ten; its size alone then
    // tells whether it was touched.
    write_host_file("NODE.CFG", records(2));
    home_dir = "C:\\BBS\\";
    node_number = 1;
    update_node_status();
    EXPECT_EQ(read_host_file("BBS/NODE.CFG").size(), 10 * N);
    EXPECT_EQ(read_host_file("NODE.CFG").size(), 2 * N) << "the current directory's file is not touched";
}

TEST_F(NodeStatus, LockedByAnotherNodeChangesNothing) {
    // Four records, so that the update made after the lock is gone shows as growth to ten.
    const std::string before = records(4);
    write_host_file("NODE.CFG", before);
    node_number = 1;
    caller.set_hidden_user(true);
    {
        // Denies writing to others, which makes the update's open fail with a sharing violation.
        // It lives to the end of this block; after that the file is free.
        OtherNode other("NODE.CFG", dos::ACCESS_READ_WRITE | dos::SHARE_DENY_WRITE);
        ASSERT_TRUE(other.holding());
        const int64_t start = clock().monotonic_ms();
        update_node_status();
        // 51 attempts have 50 waits between them, so the 5000 to 5100 ms checked below come to
        // about 100 ms a wait.
        EXPECT_EQ(host_file_open_attempts(), NODE_FILE_ATTEMPTS);
        EXPECT_EQ(NODE_FILE_ATTEMPTS, 51);
        // The attempts are spread over about five seconds of the machine clock.
        EXPECT_GE(clock().monotonic_ms() - start, 5000);
        EXPECT_LE(clock().monotonic_ms() - start, 5100);
        EXPECT_EQ(read_host_file("NODE.CFG"), before);
        ASSERT_EQ(failed_updates().size(), 1u) << "the update that could not be made is reported";
        EXPECT_EQ(failed_updates()[0].file.str(), "NODE.CFG");
        EXPECT_EQ(failed_updates()[0].error, dos::ERR_SHARING_VIOLATION);
    }
    // The entry of the blocked update would still be in the list and fail the check for an empty
    // one.
    clear_failed_updates();
    update_node_status();
    EXPECT_TRUE(failed_updates().empty());
    EXPECT_EQ(host_file_open_attempts(), 1) << "free again: the first attempt opens it";
    EXPECT_EQ(read_host_file("NODE.CFG").size(), 10 * N);
}

TEST_F(NodeStatus, AReaderDoesNotBlockTheUpdate) {
    write_host_file("NODE.CFG", records(10));
    node_number = 2;
    caller.set_hidden_user(true);
    // This holder only reads and denies nothing, so an open for writing does not clash with it.
    OtherNode reader("NODE.CFG", dos::ACCESS_READ | dos::SHARE_DENY_NONE);
    ASSERT_TRUE(reader.holding());
    update_node_status();
    EXPECT_EQ(host_file_open_attempts(), 1);
    EXPECT_EQ(static_cast<uint8_t>(read_host_file("NODE.CFG")[2 * N + 321]), NODE_STATUS_HIDDEN);
}

TEST_F(NodeStatus, MissingFileIsLeftAlone) {
    node_number = 0;
    // Compared with the clock after the update: no time may pass, which shows that no retry wait
    // was made.
    const int64_t start = clock().monotonic_ms();
    update_node_status();
    EXPECT_FALSE(host_file_exists("NODE.CFG"));
    EXPECT_EQ(host_file_open_attempts(), 1) << "a missing file is not retried";
    EXPECT_EQ(clock().monotonic_ms(), start);
    EXPECT_TRUE(failed_updates().empty()) << "a board without a node file has nothing to update";
}

// Bytes after the last whole record are no record: the whole ones are
// updated, and those bytes follow them as they were.
TEST_F(NodeStatus, ACutRecordAtTheEndIsKeptAsItWas) {
    // 100 bytes are fewer than a record, whose last string field alone ends at byte 343.
    const std::string tail(100, 'x');
    // Three records have to grow to ten, which moves the tail from 3 * N to 10 * N; ten is the
    // exact size; twelve leaves two untouched records in front of the tail.
    for (std::size_t count : {3u, 10u, 12u}) {
        SCOPED_TRACE(count);
        const std::string before = records(count, 70) + tail;
        write_host_file("NODE.CFG", before);
        node_number = 2;
        caller.set_hidden_user(true);
        update_node_status();
        const std::string after = read_host_file("NODE.CFG");
        const std::size_t whole = std::max<std::size_t>(count, 10);
        ASSERT_EQ(after.size(), whole * N + tail.size());
        EXPECT_EQ(static_cast<uint8_t>(after[2 * N + 321]), NODE_STATUS_HIDDEN);
        for (std::size_t i = 0; i < whole; ++i) {
            // Three kinds of record, tested in this order: past the old end it is new and zero,
            // from the eleventh on it is as it was, otherwise it is rewritten. With count 3,
            // record 5 is zero; with count 12, record 11 is unchanged.
            std::string want = i >= count ? std::string(N, '\0') : i >= 10 ? record_of(before, i) : fields_only(record_of(before, i));
            if (i == 2) want[321] = static_cast<char>(NODE_STATUS_HIDDEN);
            EXPECT_EQ(record_of(after, i), want) << "record " << i;
        }
        EXPECT_EQ(after.substr(whole * N), tail);
        uint16_t h = 0;
        // Opening with all sharing denied fails while another handle has the file open, so success
        // shows that the update left none behind. The close after it frees the file for the next
        // round.
        EXPECT_EQ(dos::open("NODE.CFG", dos::ACCESS_READ_WRITE | dos::SHARE_DENY_ALL, h), 0) << "the file was closed";
        EXPECT_EQ(dos::close(h), 0);
        EXPECT_TRUE(failed_updates().empty());
    }
}

}  // namespace
