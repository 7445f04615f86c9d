/*
 * Drives the event log against real files and a local datagram socket, and compares what arrives
 * with the whole expected text. Stamps are predictable because the fixture's clock stands at
 * 2026-03-14 10:00:00 until a test moves it. A log that fails while in use is closed and reported
 * once through a callback, which collects into a list the fixture empties before each test; a full
 * system log queue costs only the lines sent meanwhile. Cases that end the process or change its
 * limits run in a child through EXPECT_EXIT.
 */
#include "machine/core/event_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "machine/core/process.h"
#include "machine/core/signals.h"
#include "support/machine_fixture.h"
#include "support/scoped_env.h"

namespace {

// At file scope because keep_notice, a free function, has no object to store into.
std::vector<std::string> notices;

// text matched as it stands.
std::string regex_of(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Unescaped, the parentheses of "(File too large)" would form a group and match text that
        // has none.
        if (std::string("()[]{}.*+?^$|\\").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}
void keep_notice(const std::string& line) { notices.push_back(line); }

class EventLogTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        notices.clear();
        set_log_failure_notice(keep_notice);
    }
    void TearDown() override {
        // The open log outlives the test object, so it is closed here or the next test would start
        // with it.
        close_event_log();
        MachineTest::TearDown();
    }

    std::string path() const { return host_file("calls.log"); }
    void open_file() {
        std::string why;
        // A failed ASSERT leaves only this helper: the test is marked failed, but its body runs
        // on.
        ASSERT_TRUE(open_log_file(path(), why)) << why;
    }
    // The stamp and the process of every line of the test's machine.
    std::string prefix(const char* stamp, int node) const {
        return std::string(stamp) + " node " + std::to_string(node) + " pid " + std::to_string(getpid()) + ": ";
    }
};

TEST_F(EventLogTest, ALineCarriesTheLocalTimeTheNodeAndThePid) {
    open_file();
    set_log_node(7);
    log_event("start");
    // 61.5 seconds on, the stamp reads 10:01:01: the half second is cut, not rounded.
    clock().advance_ms(61500);
    set_log_node(3);
    log_event("end");
    EXPECT_EQ(read_host_file("calls.log"),
              prefix("2026-03-14 10:00:00", 7) + "start\n" + prefix("2026-03-14 10:01:01", 3) + "end\n");
}

TEST_F(EventLogTest, NothingACallerTypesBreaksOrForgesALine) {
    struct Case {
        std::string logged, written;
    };
    // A control byte is written as its code page 437 glyph, so a line feed becomes U+25D9 and a
    // carriage return U+266A. The forged stamp then stays inside the line that carried it.
    const Case cases[] = {
        {"a\nb", "a\u25D9b"},
        {"x\r2026-01-01 00:00:00 node 1 pid 1: forged", "x\u266A2026-01-01 00:00:00 node 1 pid 1: forged"},
        {"\x1b[2J\x7f\t", "\u2190[2J\u2302\u25CB"},
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},   // host text is UTF-8 already
    };
    open_file();
    std::string want;
    for (const Case& c : cases) {
        log_event(c.logged);
        want += prefix("2026-03-14 10:00:00", 0) + c.written + "\n";
    }
    EXPECT_EQ(read_host_file("calls.log"), want);
}

TEST_F(EventLogTest, TheKitsTextsAreCp437EveryByteItsGlyph) {
    // Unlike log_event, which takes UTF-8, log_text reads each byte as code page 437: 0x82 becomes
    // e acute, 0xB0 a light shade.
    EXPECT_EQ(log_text("Caf\x82 \xB0\x01\n"), "Caf\u00E9 \u2591\u263A\u25D9");
    // The length 3 keeps the NUL inside the string; it comes out as a space.
    EXPECT_EQ(log_text(std::string("a\0b", 3)), "a b");
}

TEST_F(EventLogTest, ANewFileIsMade0640WhateverTheUmaskAndAnOldOneIsAppendedTo) {
    // This mask would cut 0640 down to 0600, so the mode seen below cannot come from the open call
    // alone. It is put back before any check can leave the test.
    const mode_t old_mask = umask(0077);
    open_file();
    umask(old_mask);
    struct stat st {};
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    close_event_log();
    write_host_file("old.log", "an earlier line\n");
    // 0600 differs from the mode of a new file, so a log that reset the mode on opening would
    // show.
    ASSERT_EQ(chmod(host_file("old.log").c_str(), 0600), 0);
    std::string why;
    ASSERT_TRUE(open_log_file(host_file("old.log"), why)) << why;
    log_event("next");
    EXPECT_EQ(read_host_file("old.log"), "an earlier line\n" + prefix("2026-03-14 10:00:00", 0) + "next\n");
    ASSERT_EQ(stat(host_file("old.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the sysop's own mode stays";
}

TEST_F(EventLogTest, AFileThatCannotBeOpenedSaysWhy) {
    std::string why;
    EXPECT_FALSE(open_log_file(host_file("no-such-folder/calls.log"), why));
    EXPECT_EQ(why, "cannot be opened for appending (No such file or directory)");
    EXPECT_FALSE(event_log_open());
}

// A socket of the test's own stands in for the system log.
class SyslogTest : public EventLogTest {
protected:
    void SetUp() override {
        EventLogTest::SetUp();
        socket_path_ = host_file("log.sock");
        fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
        ASSERT_GE(fd_, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // sun_path is a short fixed array; strictly less leaves room for the NUL, and a longer
        // path would be cut without a word by snprintf.
        ASSERT_LT(socket_path_.size(), sizeof a.sun_path);
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket_path_.c_str());
        ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        EventLogTest::TearDown();
    }
    std::string received() {
        char buf[2048];
        // Takes one datagram without waiting, so an empty queue gives "(nothing)" instead of
        // hanging the test, and two lines packed into one datagram would show.
        const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        return n < 0 ? std::string("(nothing)") : std::string(buf, static_cast<std::size_t>(n));
    }

    std::string socket_path_;
    // -1 means closed. A test that closes the socket itself sets this, or TearDown would close a
    // number that may by then belong to something else.
    int fd_ = -1;
};

TEST_F(SyslogTest, ALineIsOneDatagramOfLocal0WithTheNode) {
    std::string why;
    ASSERT_TRUE(open_log_syslog(socket_path_, why)) << why;
    set_log_node(3);
    log_event("start: caller \"Night Owl\"");
    // A one-digit day shows the padding: the syslog stamp has "Dec  4" with two spaces, and no
    // year.
    clock().set(DateTime{2026, 12, 4, 5, 23, 59, 7, 0});
    log_event("line\nbreak");
    const std::string pid = std::to_string(getpid());
    // 134 is facility 16 (local0) times 8 plus severity 6 (informational).
    EXPECT_EQ(received(), "<134>Mar 14 10:00:00 korven[" + pid + "]: node 3: start: caller \"Night Owl\"");
    EXPECT_EQ(received(), "<134>Dec  4 23:59:07 korven[" + pid + "]: node 3: line\u25D9break");
    EXPECT_TRUE(notices.empty());
}

TEST_F(SyslogTest, ASystemLogThatDoesNotAnswerSaysWhere) {
    std::string why;
    EXPECT_FALSE(open_log_syslog(host_file("nobody.sock"), why));
    EXPECT_EQ(why, "the system log does not answer on " + host_file("nobody.sock") + " (No such file or directory)");
}

TEST_F(SyslogTest, ASystemLogThatGoesAwayIsLeftWithOneNotice) {
    std::string why;
    ASSERT_TRUE(open_log_syslog(socket_path_, why)) << why;
    log_event("one");
    // With the receiver closed and its path gone, neither the old connection nor a new one can
    // deliver.
    close(fd_);
    fd_ = -1;
    unlink(socket_path_.c_str());
    log_event("two");
    log_event("three");
    // "two" meets the failure and closes the log; "three" finds no log and adds no notice.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind("VEXLOR_LOG=syslog: cannot be written (", 0), 0u) << notices[0];
    EXPECT_FALSE(event_log_open());
}

// Lines sent while the system log has not read its queue, once it is
// full (whatever its length): each is dropped and counted, without a wait,
// and the log stays; the next line that goes is preceded by one that says
// how many were lost.
TEST_F(SyslogTest, AFullQueueDropsTheLineNotTheLog) {
    std::string why;
    ASSERT_TRUE(open_log_syslog(socket_path_, why)) << why;
    set_log_node(2);
    // Fills the receiver's queue without going through the log. It must not block: the loop below
    // ends when send reports EAGAIN.
    const int other = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);   // another node
    ASSERT_GE(other, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket_path_.c_str());
    ASSERT_EQ(connect(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string pid = std::to_string(getpid());
    const auto line = [&pid](const std::string& text) { return "<134>Mar 14 10:00:00 korven[" + pid + "]: node 2: " + text; };
    // Two rounds on one open log: they show singular and plural, and that the count starts again,
    // since the second says 3 and not 4.
    const struct {
        int dropped;
        const char* lost;   // the line before the next that goes
    } cases[] = {
        {1, "lost 1 line: the system log's queue was full"},
        {3, "lost 3 lines: the system log's queue was full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dropped);
        int queued = 0;
        while (send(other, "other", 5, 0) == 5) ++queued;
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
        for (int i = 0; i < c.dropped; ++i) log_event("dropped " + std::to_string(i));
        EXPECT_TRUE(notices.empty()) << notices.front();
        ASSERT_TRUE(event_log_open());
        // Takes out exactly what the other sender queued; the "(nothing)" after it proves that no
        // dropped line got in.
        for (int i = 0; i < queued; ++i) ASSERT_EQ(received(), "other");
        EXPECT_EQ(received(), "(nothing)");
        log_event("after");
        EXPECT_EQ(received(), line(c.lost));
        EXPECT_EQ(received(), line("after"));
        // The loss is reported once: this line comes with no count before it.
        log_event("and on");
        EXPECT_EQ(received(), line("and on"));
    }
    close(other);
}

TEST_F(EventLogTest, ALogThatFailsIsLeftWithOneNotice) {
    struct Case {
        const char* what;
        std::string target;
        void (*spoil)(const std::string& path);
        std::string why;
    };
    // Writing to an unlinked file succeeds on Unix, so the first case passes only if the log also
    // looks at its path. /dev/full opens normally and refuses each write for lack of space.
    const Case cases[] = {
        {"removed", host_file("calls.log"), [](const std::string& p) { unlink(p.c_str()); }, "the file was removed"},
        {"replaced by a folder", host_file("calls.log"),
         [](const std::string& p) {
             unlink(p.c_str());
             mkdir(p.c_str(), 0755);
         },
         "Is a directory"},
        {"disk full", "/dev/full", [](const std::string&) {}, "No space left on device"},
    };
    for (const Case& c : cases) {
        notices.clear();
        std::string why;
        ASSERT_TRUE(open_log_file(c.target, why)) << c.what << ": " << why;
        // Spoiled only after a good open, so the failure is met by log_event and not by
        // open_log_file.
        c.spoil(c.target);
        log_event("lost");
        log_event("lost too");
        ASSERT_EQ(notices.size(), 1u) << c.what;
        EXPECT_EQ(notices[0], "VEXLOR_LOG=" + c.target + ": cannot be written (" + c.why + "); going on without the log")
            << c.what;
        EXPECT_FALSE(event_log_open()) << c.what;
        // Clears the folder the second case made. For the other targets there is no folder to
        // remove, and the failing call is ignored.
        rmdir(c.target.c_str());
    }
}

// A log that has reached the file-size limit (ulimit -f) fails as a full
// disk does: the kernel's SIGXFSZ for the write never reaches the program's
// handlers, which would end the call as for any ending signal.
TEST_F(EventLogTest, ALogAtTheFileSizeLimitFailsWithoutEndingTheProgram) {
    // Exactly the limit set below, so the first byte appended is already over it.
    write_host_file("calls.log", std::string(4096, 'x'));
    const auto over_the_limit = [this] {
        install_signal_handlers();
        rlimit limit{};
        // The hard limit is lowered too, which an ordinary process cannot undo; this and the
        // signal handlers stay in the child.
        limit.rlim_cur = limit.rlim_max = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        open_file();
        log_event("over the limit");
        // The child's notices are not visible to the parent, so they travel over standard error,
        // where EXPECT_EXIT matches them.
        std::fprintf(stderr, "%s; %s\n", notices.empty() ? "no notice" : notices[0].c_str(),
                     terminate_signalled() ? "ending" : "going on");
        std::exit(0);
    };
    EXPECT_EXIT(over_the_limit(), ::testing::ExitedWithCode(0),
                regex_of("cannot be written (File too large); going on without the log; going on"));
    EXPECT_EQ(read_host_file("calls.log"), std::string(4096, 'x'));
}

TEST_F(EventLogTest, AHeldNoticeIsGivenWhenTheHoldEndsOrAsTheProgramEnds) {
    for (const bool program_ends : {false, true}) {
        notices.clear();
        close_event_log();
        open_file();
        // On the heap so that the hold can be ended at a chosen line rather than at the end of the
        // scope.
        auto hold = std::make_unique<LogNoticeHold>();
        unlink(path().c_str());
        log_event("lost");
        // The program's end runs no destructor: the ending gives it.
        if (program_ends) log_ending(0);
        EXPECT_EQ(notices.size(), program_ends ? 1u : 0u);
        // After log_ending has given the notice, ending the hold must not give it again: the count
        // stays 1.
        hold.reset();
        ASSERT_EQ(notices.size(), 1u) << program_ends;
        EXPECT_EQ(notices[0], "VEXLOR_LOG=" + path() + ": cannot be written (the file was removed); going on without the log");
    }
}

TEST_F(EventLogTest, ARotatedLogIsFollowedToTheNewFile) {
    open_file();
    log_event("before");
    // An open descriptor follows the renamed file, so a log that never looked at its path again
    // would put "after" into calls.log.1.
    ASSERT_EQ(rename(path().c_str(), host_file("calls.log.1").c_str()), 0);
    write_host_file("calls.log", "");
    log_event("after");
    EXPECT_EQ(read_host_file("calls.log.1"), prefix("2026-03-14 10:00:00", 0) + "before\n");
    EXPECT_EQ(read_host_file("calls.log"), prefix("2026-03-14 10:00:00", 0) + "after\n");
    EXPECT_TRUE(notices.empty());
}

TEST_F(EventLogTest, TheEndingIsWrittenOnceWithTheLastReasonNamed) {
    open_file();
    set_ending_reason("the caller's time limit");
    set_ending_reason("carrier lost");
    // halt writes the ending line itself, with its code and the later of the two reasons; the
    // log_ending(0) that follows adds nothing.
    EXPECT_HALTS(halt(99), 99);
    log_ending(0);
    EXPECT_EQ(read_host_file("calls.log"), prefix("2026-03-14 10:00:00", 0) + "end: exit code 99, carrier lost\n");
}

TEST_F(EventLogTest, StandardErrorLinesReachTheLog) {
    open_file();
    testing::internal::CaptureStderr();
    say_on_stderr("waiting for a caller on 127.0.0.1:2323");
    // The program's name heads the line on standard error only; in the log the stamp, node and pid
    // take its place.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "korven: waiting for a caller on 127.0.0.1:2323\n");
    EXPECT_EQ(read_host_file("calls.log"),
              prefix("2026-03-14 10:00:00", 0) + "waiting for a caller on 127.0.0.1:2323\n");
}

TEST_F(EventLogTest, WithoutALogNothingIsWritten) {
    ScopedEnv unset("VEXLOR_LOG", nullptr);
    open_event_log();
    EXPECT_FALSE(event_log_open());
    log_event("nowhere");
    // Having no log configured is not a failure, so no notice is given.
    EXPECT_TRUE(notices.empty());
}

TEST_F(EventLogTest, TheSettingIsCheckedAtStart) {
    struct Case {
        std::string value;
        std::string line;
    };
    mkdir(host_file("folder").c_str(), 0755);
    const Case cases[] = {
        {host_file("folder"), "accepts syslog, or the path of a file to append to"},
        {host_file("folder") + "/", "accepts syslog, or the path of a file to append to"},
        {host_file("none/calls.log"), "cannot be opened for appending (No such file or directory)"},
    };
    for (const Case& c : cases) {
        ScopedEnv env("VEXLOR_LOG", c.value.c_str());
        // The child inherits the variable set above. The anchors at both ends make this line the
        // whole of standard error, and a bad setting exits with code 3.
        EXPECT_EXIT(open_event_log(), ::testing::ExitedWithCode(3),
                    "^" + regex_of("korven: VEXLOR_LOG=" + c.value + ": " + c.line + "\n") + "$")
            << c.value;
    }
}

TEST_F(EventLogTest, TheSettingOpensTheFileItNames) {
    // Set before open_event_log, which takes the path from the variable when called.
    ScopedEnv env("VEXLOR_LOG", path().c_str());
    open_event_log();
    ASSERT_TRUE(event_log_open());
    log_event("opened");
    EXPECT_EQ(read_host_file("calls.log"), prefix("2026-03-14 10:00:00", 0) + "opened\n");
}

}  // namespace
