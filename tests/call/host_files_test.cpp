/*
 * Exercises loading the caller's drop file and the host configuration, writing them back at exit,
 * and looking up conference names. A typical test writes a record image as a host file, loads it
 * into the global records, changes these or the clock, writes back and compares the bytes on disk.
 * Other tests hold the file open as another node to see the share retries, whose waits run on the
 * machine clock. The globals are shared by all of this code, so CallTest resets the kit's state
 * around each test.
 */
#include "call/host_files.h"
#include "support/other_node.h"
#include "support/saved_signals.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "basics/time_slice.h"
#include "call/call_fixture.h"
#include "call/failed_updates.h"
#include "machine/core/cpu.h"
#include "machine/core/event_log.h"
#include "machine/core/process.h"
#include "machine/dos/dos.h"
#include "machine/dos/files.h"
#include "machine/video/crt.h"

namespace {

// Pseudo-random bytes, so that unlisted areas hold something to lose.
std::string random_bytes(std::size_t n, uint32_t seed) {
    // The same seed gives the same bytes on every run, so a failure can be repeated. The
    // arithmetic wraps at 32 bits on purpose, and the byte is taken from bit 16 up because the low
    // bits of such a generator repeat after short periods.
    std::string s(n, '\0');
    uint32_t x = seed;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

class HostFiles : public CallTest {
protected:
    void TearDown() override {
        // The hook holds this and often references to a test's locals, so it has to go before the
        // rest of the fixture is taken down.
        set_entry_hook(nullptr);
        CallTest::TearDown();
    }
    // Runs fn once the machine clock reaches at_ms.
    void at_ms(int64_t at, std::function<void()> fn) {
        // done lives in the lambda, hence mutable. It is set before fn runs, so that fn runs once
        // even if it enters the machine again and the hook is called from within. The time is
        // compared with >= because the clock moves in steps and may jump over at.
        set_entry_hook([this, at, fn, done = false]() mutable {
            if (!done && clock().monotonic_ms() >= at) {
                done = true;
                fn();
            }
        });
    }
    static std::vector<std::string> failed_names() {
        std::vector<std::string> names;
        // Each entry reads as name and DOS error, such as "MVRDOOR.DA0 32", so one comparison
        // checks both.
        for (const FailedUpdate& u : failed_updates()) names.push_back(u.file.str() + " " + std::to_string(u.error));
        return names;
    }
};

TEST_F(HostFiles, FileNamesCarryTheNodeNumber) {
    node_number = 0;
    EXPECT_EQ(host_file_name("MVRDOOR.DA").str(), "MVRDOOR.DA0");
    EXPECT_EQ(host_file_name("MORVANE.CF").str(), "MORVANE.CF0");
    node_number = 7;
    home_dir = "C:\\BBS\\";
    // The folder is put in front as it stands, so home_dir has to end in a backslash.
    EXPECT_EQ(host_file_name("MVRDOOR.DA").str(), "C:\\BBS\\MVRDOOR.DA7");
    EXPECT_EQ(host_file_name("MORVANE.CF").str(), "C:\\BBS\\MORVANE.CF7");
}

TEST_F(HostFiles, ShareModes) {
    struct M {
        bool read, write;
        uint8_t mode;
    };
    // The two flags say what other nodes may do while the file is open. The low digit 2 is read
    // and write access for the door itself; the high digit is the DOS share mode: 4 denies
    // nothing, 2 denies writing, 3 denies reading and 1 denies both.
    for (auto m : {M{true, true, 0x42}, M{true, false, 0x22}, M{false, true, 0x32}, M{false, false, 0x12}}) {
        set_share_mode(m.read, m.write);
        EXPECT_EQ(file_mode, m.mode) << m.read << m.write;
    }
}

TEST_F(HostFiles, LoadsTheDropFileOfItsNodeAndTheStateFollowing) {
    CallerRecord c;
    c.set_user_name("Night Owl");
    c.set_ansi(true);
    c.set_local_logon(false);
    c.set_time_left(45);
    write_host_file(drop_name(7), image_bytes(c));
    // Node 0 gets a file of zeros, so loading the wrong node's file would show as an empty name.
    write_host_file(drop_name(0), std::string(CallerRecord::size, '\0'));
    node_number = 7;
    clock().set(DateTime{2026, 3, 14, 6, 21, 7, 30, 55});
    // Switched off first, so that finding it on later proves that loading turned it on.
    time_limit_on = false;
    load_caller_record();
    ASSERT_TRUE(drop_loaded);
    EXPECT_EQ(caller.user_name().str(), "Night Owl");
    EXPECT_TRUE(ansi_enabled);
    EXPECT_FALSE(local_mode);
    EXPECT_EQ(time_limit_minutes, 45);
    EXPECT_TRUE(time_limit_on);
    EXPECT_EQ(call_start.hour, 21);
    EXPECT_EQ(call_start.minute, 7);
    EXPECT_EQ(call_start.second, 30);
    EXPECT_EQ(call_start.hundredths, 55);
}

TEST_F(HostFiles, MissingFilesLeaveEverythingAtStart) {
    load_caller_record();
    load_host_config();
    EXPECT_FALSE(drop_loaded);
    EXPECT_FALSE(config_loaded);
    EXPECT_TRUE(local_mode);
    EXPECT_EQ(image_bytes(caller), std::string(CallerRecord::size, '\0'));
    // Nothing was loaded, so the write-back must not create files from the empty records in
    // memory.
    write_back_host_files();
    EXPECT_FALSE(host_file_exists(drop_name()));
    EXPECT_FALSE(host_file_exists(config_name()));
}

TEST_F(HostFiles, RoundTripKeepsUnlistedBytes) {
    // Four bytes more than the record make the file longer than what is loaded; the write-back may
    // neither cut them off nor overwrite them.
    std::string drop = random_bytes(CallerRecord::size, 1) + "TAIL";
    std::string config = random_bytes(HostConfig::size, 2);
    write_host_file(drop_name(), drop);
    write_host_file(config_name(), config);
    load_caller_record();
    load_host_config();
    ASSERT_TRUE(drop_loaded);
    ASSERT_TRUE(config_loaded);
    EXPECT_EQ(image_bytes(host), config);
    // With the limit on, the write-back would work out the minutes left anew and change these
    // random bytes.
    time_limit_on = false;
    write_back_host_files();
    EXPECT_EQ(read_host_file(drop_name()), drop);   // bytes after the record stay too
    EXPECT_EQ(read_host_file(config_name()), config);
}

TEST_F(HostFiles, WriteBackCarriesChangesAndTheMinutesLeft) {
    std::string drop = random_bytes(CallerRecord::size, 3);
    // The record starts from random bytes, so the final comparison also covers areas that no
    // setter touches.
    CallerRecord c = image_from<CallerRecord>(drop);
    c.set_time_left(30);
    write_host_file(drop_name(), image_bytes(c));
    clock().set(DateTime{2026, 3, 14, 6, 10, 0, 0, 0});
    load_caller_record();
    caller.set_user_name("Changed");
    time_limit_minutes = 50;   // the sysop gave 20 minutes more
    clock().advance_ms(7 * 60 * 1000 + 30 * 1000);
    write_back_host_files();
    CallerRecord expected = c;
    expected.set_user_name("Changed");
    // The 7.5 minutes used count as 7 whole ones, taken from the raised limit and not from the 30
    // in the file: 50 - 7 = 43.
    expected.set_time_left(43);
    EXPECT_EQ(read_host_file(drop_name()), image_bytes(expected));
}

TEST_F(HostFiles, MinutesLeftMayGoNegative) {
    CallerRecord c;
    c.set_time_left(2);
    write_host_file(drop_name(), image_bytes(c));
    load_caller_record();
    clock().advance_ms(5 * 60 * 1000);
    write_back_host_files();
    // 2 minutes less the 5 used gives -3. The field is signed and the result is not held at 0.
    EXPECT_EQ(image_from<CallerRecord>(read_host_file(drop_name())).time_left(), -3);
}

TEST_F(HostFiles, TimeLimitOffWritesTimeLeftBackUnchanged) {
    CallerRecord c;
    c.set_time_left(25);
    write_host_file(drop_name(), image_bytes(c));
    load_caller_record();
    time_limit_on = false;
    // Neither this 90 nor the 10 minutes that pass may reach the file: with the limit off, the 25
    // that was read stays.
    time_limit_minutes = 90;
    clock().advance_ms(10 * 60 * 1000);
    write_back_host_files();
    EXPECT_EQ(read_host_file(drop_name()), image_bytes(c));
}

TEST_F(HostFiles, ShortFilesAreNotLoadedAndLeftUntouched) {
    std::string drop = random_bytes(1000, 4);
    // One byte short is enough for a refusal, and the record in memory stays all zero rather than
    // partly filled.
    std::string config = random_bytes(HostConfig::size - 1, 5);
    write_host_file(drop_name(), drop);
    write_host_file(config_name(), config);
    load_caller_record();
    load_host_config();
    EXPECT_FALSE(drop_loaded);
    EXPECT_FALSE(config_loaded);
    EXPECT_EQ(image_bytes(caller), std::string(CallerRecord::size, '\0'));
    EXPECT_EQ(image_bytes(host), std::string(HostConfig::size, '\0'));
    write_back_host_files();
    EXPECT_EQ(read_host_file(drop_name()), drop);
    EXPECT_EQ(read_host_file(config_name()), config);
    // One plain line each on the local console names the file and both sizes.
    std::string screen;
    // The rows are joined into one text so that a line is found wherever it stands on the 25-row
    // screen.
    for (uint8_t r = 0; r < 25; ++r) screen += crt::row_text(r) + "\n";
    EXPECT_NE(screen.find("MVRDOOR.DA0 is 1000 bytes long, 1704 expected; not used."), std::string::npos) << screen;
    EXPECT_NE(screen.find("MORVANE.CF0 is 15210 bytes long, 15211 expected; not used."), std::string::npos) << screen;
}

// The line names the file as the host does: a home in a folder named in
// UTF-8 ("Köln") reaches standard output (no terminal shows the local
// screen) and the log as it stands, not read as CP437.
TEST_F(HostFiles, AShortFilesLineNamesItAsTheHostDoes) {
    std::filesystem::create_directory(host_file("K\xc3\xb6ln"));
    write_host_file("K\xc3\xb6ln/" + drop_name(), random_bytes(1000, 4));
    home_dir = "C:\\K\xc3\xb6ln\\";
    std::string why;
    ASSERT_TRUE(open_log_file(host_file("door.log"), why)) << why;
    testing::internal::CaptureStdout();
    load_caller_record();
    const std::string out = testing::internal::GetCapturedStdout();
    // The log is closed before it is read back, so that the line is in the file by then.
    close_event_log();
    EXPECT_FALSE(drop_loaded);
    const std::string line = "C:\\K\xc3\xb6ln\\MVRDOOR.DA0 is 1000 bytes long, 1704 expected; not used.";
    EXPECT_EQ(out, line + "\n");
    const std::string log = read_host_file("door.log");
    // The log puts a prefix before the message; the comparison starts two characters after the
    // start of the first ": ".
    EXPECT_EQ(log.substr(log.find(": ") + 2), line + "\n");
}

TEST_F(HostFiles, EmptyDropFileIsNotLoaded) {
    write_host_file(drop_name(), "");
    load_caller_record();
    EXPECT_FALSE(drop_loaded);
    write_back_host_files();
    // The file was never loaded, so it is not filled with a record at exit either.
    EXPECT_EQ(read_host_file(drop_name()), "");
}

TEST_F(HostFiles, DropFileLockedByAnotherNodeCountsAsMissing) {
    CallerRecord c;
    c.set_user_name("Locked Out");
    std::string bytes = image_bytes(c);
    write_host_file(drop_name(), bytes);
    {
        OtherNode other("MVRDOOR.DA0", dos::ACCESS_READ_WRITE | dos::SHARE_DENY_ALL);
        ASSERT_TRUE(other.holding());
        load_caller_record();
        // The counter shows that the load gave up only after the full number of attempts, not at
        // the first refusal.
        EXPECT_EQ(host_file_open_attempts(), HOST_FILE_ATTEMPTS);
        EXPECT_EQ(HOST_FILE_ATTEMPTS, 21);
        EXPECT_FALSE(drop_loaded);
        EXPECT_EQ(caller.user_name().str(), "");
    }
    // The other node has let go by now, so no lock protects the file here. It stays as it was
    // because a record that was not loaded is not written.
    write_back_host_files();
    EXPECT_EQ(read_host_file(drop_name()), bytes);
}

TEST_F(HostFiles, ASharedFileIsRetriedAboutEveryTenthOfASecond) {
    // 21 attempts span about 2 s, 51 about 5 s, on the machine clock.
    struct Case {
        int attempts;
        int64_t span_ms;
    };
    write_host_file(drop_name(), std::string(CallerRecord::size, '\0'));
    OtherNode other("MVRDOOR.DA0", dos::ACCESS_READ_WRITE | dos::SHARE_DENY_ALL);
    ASSERT_TRUE(other.holding());
    // There is one wait fewer than attempts: 21 attempts have 20 waits of about 100 ms, so 2000
    // ms, 51 have 50, and a single attempt does not wait at all. The 100 ms allowed on top take up
    // the chance offset of the last retry and the clock's steps.
    for (const Case c : {Case{HOST_FILE_ATTEMPTS, 2000}, Case{51, 5000}, Case{1, 0}}) {
        TypedFile f;
        assign(f, "MVRDOOR.DA0", CallerRecord::size);
        const int64_t start = clock().monotonic_ms();
        EXPECT_EQ(reset_with_retries(f, c.attempts), dos::ERR_SHARING_VIOLATION);
        const int64_t spent = clock().monotonic_ms() - start;
        EXPECT_EQ(host_file_open_attempts(), c.attempts);
        EXPECT_GE(spent, c.span_ms) << c.attempts << " attempts";
        EXPECT_LE(spent, c.span_ms + 100) << c.attempts << " attempts";
    }
}

TEST_F(HostFiles, RetriesKeepTheirPeriodButNotTheirPhase) {
    // Nodes that failed together must not retry together every time: each
    // retry falls in its own period, at a chance offset within the jitter.
    std::vector<int64_t> at;
    const int64_t start = clock().monotonic_ms();
    // The callback opens nothing: it notes the time and reports a share violation, the one error
    // that is retried, so every attempt is used.
    EXPECT_EQ(open_with_retries(HOST_FILE_ATTEMPTS,
                                [&] {
                                    at.push_back(clock().monotonic_ms() - start);
                                    return uint16_t{dos::ERR_SHARING_VIOLATION};
                                }),
              dos::ERR_SHARING_VIOLATION);
    ASSERT_EQ(at.size(), static_cast<std::size_t>(HOST_FILE_ATTEMPTS));
    std::set<int64_t> offsets;
    // The first attempt comes at once and has no offset, so the check starts with the second. Each
    // period is counted from the common start, not from the attempt before, so the offsets must
    // not add up.
    for (std::size_t k = 1; k < at.size(); ++k) {
        const int64_t period_start = static_cast<int64_t>(k) * HOST_FILE_RETRY_MS;
        EXPECT_GE(at[k], period_start) << "attempt " << k + 1;
        EXPECT_LT(at[k], period_start + HOST_FILE_RETRY_JITTER_MS) << "attempt " << k + 1;
        offsets.insert(at[k] - period_start);
    }
    // A set keeps equal offsets once; more than one entry means that the phase really varied.
    EXPECT_GT(offsets.size(), 1u) << "every retry at the same phase";
}

TEST_F(HostFiles, AMissingFileIsTriedOnce) {
    const int64_t start = clock().monotonic_ms();
    load_caller_record();
    EXPECT_FALSE(drop_loaded);
    TypedFile f;
    EXPECT_EQ(open_host_file(f, "C:\\NOWHERE\\MVRDOOR.DA0", CallerRecord::size), dos::ERR_PATH_NOT_FOUND);
    EXPECT_EQ(host_file_open_attempts(), 1);
    // The clock has not moved at all: neither a missing file nor a missing folder is worth a wait.
    EXPECT_EQ(clock().monotonic_ms(), start);
}

TEST_F(HostFiles, AFileReleasedDuringTheRetriesIsOpened) {
    CallerRecord c;
    c.set_user_name("Waited For");
    write_host_file(drop_name(), image_bytes(c));
    auto other = std::make_unique<OtherNode>("MVRDOOR.DA0", dos::ACCESS_READ_WRITE | dos::SHARE_DENY_ALL);
    ASSERT_TRUE(other->holding());
    // Resetting the pointer ends the other node's hold while load_caller_record() is still waiting
    // between attempts.
    at_ms(450, [&] { other.reset(); });
    load_caller_record();
    ASSERT_TRUE(drop_loaded);
    EXPECT_EQ(caller.user_name().str(), "Waited For");
    // Attempts start near 0, 100, 200 ms and so on, so the first one after 450 ms is about the
    // sixth; the range from 5 to 7 leaves room for the chance offsets.
    EXPECT_GE(host_file_open_attempts(), 5);
    EXPECT_LE(host_file_open_attempts(), 7);
    EXPECT_LT(clock().monotonic_ms(), 1000);
}

TEST_F(HostFiles, AHostSignalEndsTheRetriesAsAnyWait) {
    write_host_file(drop_name(), std::string(CallerRecord::size, '\0'));
    OtherNode other("MVRDOOR.DA0", dos::ACCESS_READ_WRITE | dos::SHARE_DENY_ALL);
    ASSERT_TRUE(other.holding());
    // Keeps the test process's own signal handling, which install_signal_handlers() replaces, so
    // that it can be put back.
    SavedSignals saved;
    install_signal_handlers();
    // Raised at 300 ms, well inside the 2 s that the retries could take, so the halt has to come
    // out of a wait.
    at_ms(300, [] { std::raise(SIGTERM); });
    EXPECT_HALTS(load_caller_record(), 99);
    // The signal and the halted wait leave state behind; it is cleared before anything else in the
    // process can wait again.
    clear_signal_flags();
    reset_wait_state();
    EXPECT_LT(host_file_open_attempts(), HOST_FILE_ATTEMPTS);
    EXPECT_LT(clock().monotonic_ms(), 500);
}

TEST_F(HostFiles, AWriteBackThatCannotBeMadeIsNoted) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> spoil;   // done to the drop file after loading
        uint16_t error;
    };
    // 5 is the DOS error for access denied, 2 the one for file not found.
    const Case cases[] = {
        {"made read-only", [](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0444), 0); }, 5},
        {"deleted", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }, 2},
    };
    for (const Case& c : cases) {
        clear_failed_updates();
        CallerRecord rec;
        rec.set_user_name("Before");
        // The case before may have left the file read-only, which would stop a plain overwrite;
        // removing it needs rights to the folder only.
        std::remove(host_file(drop_name()).c_str());
        write_host_file(drop_name(), image_bytes(rec));
        write_host_file(config_name(), std::string(HostConfig::size, '\0'));
        load_caller_record();
        load_host_config();
        ASSERT_TRUE(drop_loaded && config_loaded) << c.name;
        caller.set_user_name("After");
        host.set_board_name("Changed");
        // Spoiled only after both files are loaded, so the failure falls in the write-back and not
        // in the load.
        c.spoil(host_file(drop_name()));
        write_back_host_files();
        EXPECT_EQ(failed_names(), std::vector<std::string>{"MVRDOOR.DA0 " + std::to_string(c.error)}) << c.name;
        EXPECT_EQ(host_file_open_attempts(), 1) << c.name << ": only a share violation is retried";
        EXPECT_EQ(image_from<HostConfig>(read_host_file(config_name())).board_name().str(), "Changed")
            << c.name << ": the other file is still written";
        // After the deleted case there may be no file to look at; where there is one, it must
        // still hold the old name.
        if (host_file_exists(drop_name())) {
            EXPECT_EQ(image_from<CallerRecord>(read_host_file(drop_name())).user_name().str(), "Before") << c.name;
        }
    }
    clear_failed_updates();
}

TEST_F(HostFiles, ReadingBesideAnotherReaderWorks) {
    // A node that only reads, sharing the file, does not keep the door from loading.
    CallerRecord c;
    c.set_user_name("Shared");
    write_host_file(drop_name(), image_bytes(c));
    OtherNode other("MVRDOOR.DA0", dos::ACCESS_READ | dos::SHARE_DENY_NONE);
    ASSERT_TRUE(other.holding());
    load_caller_record();
    EXPECT_TRUE(drop_loaded);
    EXPECT_EQ(host_file_open_attempts(), 1);
    EXPECT_EQ(caller.user_name().str(), "Shared");
}

TEST_F(HostFiles, WriteBackSkipsAFileLockedAtExit) {
    CallerRecord c;
    c.set_time_left(10);
    std::string bytes = image_bytes(c);
    write_host_file(drop_name(), bytes);
    load_caller_record();
    // The changed name makes any write visible in the byte comparison below.
    caller.set_user_name("Not written");
    {
        // Reading beside the door is fine at start-up, but the write-back wants the file alone.
        OtherNode other("MVRDOOR.DA0", dos::ACCESS_READ | dos::SHARE_DENY_NONE);
        ASSERT_TRUE(other.holding());
        write_back_host_files();
        EXPECT_EQ(host_file_open_attempts(), HOST_FILE_ATTEMPTS);
    }
    EXPECT_EQ(read_host_file(drop_name()), bytes);
    // 32 is the DOS share violation, noted once for the file and not once per attempt.
    EXPECT_EQ(failed_names(), std::vector<std::string>{"MVRDOOR.DA0 32"});
    clear_failed_updates();
}

TEST_F(HostFiles, ConferenceNames) {
    std::string file;
    // Records lie one after another without a header, so a name's place in the file follows from
    // its number.
    for (int i = 0; i < 3; ++i) {
        ConferenceRecord r;
        r.set_conference_name(std::string("Conf ") + char('A' + i));
        file += image_bytes(r);
    }
    home_dir = "C:\\";
    write_host_file("CONFER.CFG", file);
    struct Q {
        uint8_t number;
        const char* want;
    };
    // Numbers count from 1, and 0 gives the first record too.
    for (auto q : std::vector<Q>{{0, "Conf A"}, {1, "Conf A"}, {2, "Conf B"}, {3, "Conf C"}}) {
        // Set anew for each number, so a lookup that changes nothing cannot pass on the name from
        // the one before.
        conference_name = "before";
        read_conference_name(q.number);
        EXPECT_EQ(conference_name.str(), q.want) << int(q.number);
    }
    // The file holds three records, so 4 is the first number past its end. The high values, up to
    // the largest a byte can hold, must leave the name alone as well.
    for (uint8_t n : {uint8_t(4), uint8_t(200), uint8_t(201), uint8_t(255)}) {
        conference_name = "kept";
        read_conference_name(n);
        EXPECT_EQ(conference_name.str(), "kept") << int(n);
    }
}

TEST_F(HostFiles, ReadOnlyConferenceFileIsRead) {
    ConferenceRecord r;
    r.set_conference_name("Main");
    write_host_file("CONFER.CFG", image_bytes(r));
    ASSERT_EQ(chmod(host_file("CONFER.CFG").c_str(), 0444), 0);
    read_conference_name(1);
    EXPECT_EQ(conference_name.str(), "Main");
    // One attempt shows that the file is opened for reading only: asking for write access would be
    // refused on a read-only file.
    EXPECT_EQ(host_file_open_attempts(), 1);
}

TEST_F(HostFiles, MissingConferenceFileKeepsTheName) {
    conference_name = "kept";
    read_conference_name(1);
    EXPECT_EQ(conference_name.str(), "kept");
    // A missing file is no share violation, so the lookup neither retries nor clears the name.
    EXPECT_EQ(host_file_open_attempts(), 1);
}

TEST_F(HostFiles, ConferenceNameIsCutAtSixteen) {
    ConferenceRecord r;
    // The field starts with its length byte and the characters follow from offset 1. Length 40
    // claims more than the field holds, so the reader has to cut at 16, which leaves A to P of the
    // 26 letters.
    r.set_byte(0, 40);   // a length byte past the field
    std::memcpy(r.data() + 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 26);
    write_host_file("CONFER.CFG", image_bytes(r));
    read_conference_name(1);
    EXPECT_EQ(conference_name.str(), "ABCDEFGHIJKLMNOP");
}

}  // namespace
