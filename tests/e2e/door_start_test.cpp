// The door binary from the command line to the write-back at exit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "e2e/door_runner.h"
#include "machine/dos/dos.h"
#include "machine/dos/files.h"

using namespace door_e2e;

namespace {

// The help up to its closing rule, which the help test builds and appends. The text opens with an
// empty line, so on the screen the heading is row 1 and the "-?" line row 10.
const char* const HELP_TEXT =
    "\n"
    " Valid command line switches for all doors written with Vexlor Version 2.66\n"
    "\n"
    " -A  Force no ANSI color switch\n"
    " -C  Force no carrier checking switch\n"
    " -D  Force no direct screen writes switch\n"
    " -L  Force local mode switch\n"
    " -N  Node number switch\n"
    " -T  Time limit override switch\n"
    " -Q  Local quiet mode switch\n"
    " -?  This help screen switch\n"
    "\n";

// The whole of standard output for a command line error, blank lines included, as the tests
// compare it for equality.
std::string report(int n, const char* text) {
    return "\nVexlor 2.66: Abnormal termination.\nERROR #" + std::to_string(n) + " " + text +
           "\n\nUse /? or -? for help with command line switches...\n\n";
}

// Sets a file's modification time far back, so a rewrite shows.
void age(const std::string& path) {
    utimbuf t{946684800, 946684800};   // 2000-01-01
    // A failed ASSERT returns from this helper only; the calling test is marked failed but runs
    // on.
    ASSERT_EQ(utime(path.c_str(), &t), 0);
}
// Tells a write even when the bytes stay the same, provided age() was called on the file before
// the run. A missing file also gives false.
bool rewritten(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_mtime != 946684800;
}

class DoorBinary : public ::testing::Test {
protected:
    FixtureHome home;
    // No keys and no -L here: the runs are local because random_caller sets the local logon in the
    // record.
    RunOptions options() {
        RunOptions o;
        o.env["MORVANEHOME"] = home.morvanehome();
        o.cwd = home.dir();
        return o;
    }
    // A drop file with random unlisted bytes and the given time left.
    CallerRecord random_caller(int16_t time_left, uint32_t seed = 7) {
        CallerRecord c;
        // The fill comes first, as it covers the whole image and would overwrite the two fields
        // set below. Random bytes elsewhere make a field that the door changes or clears show up
        // in a byte comparison.
        fill_random(c.data(), CallerRecord::size, seed);
        c.set_local_logon(true);
        c.set_time_left(time_left);
        return c;
    }
    HostConfig random_host(uint32_t seed = 8) {
        HostConfig h;
        fill_random(h.data(), HostConfig::size, seed);
        return h;
    }
};

TEST_F(DoorBinary, HelpPrintsExactlyAndEndsWithZero) {
    std::string rule = " ";
    std::string inner = "[ Vexlor 2.66  Copyright (c) the Korven developers ]";
    // The inner text is 52 characters, so 27 of the 79 are left: 13 before it and 14 after. With
    // the leading space the rule fills 80 columns. size() serves as a width only because inner is
    // plain ASCII; each line-drawing character takes three bytes in UTF-8.
    std::size_t left = (79 - inner.size()) / 2, right = 79 - inner.size() - left;
    for (std::size_t i = 0; i < left; ++i) rule += "\u2500";
    rule += inner;
    for (std::size_t i = 0; i < right; ++i) rule += "\u2500";
    for (const char* help : {"-?", "/?", "--help"}) {
        RunOptions o = options();
        o.args = {help};
        o.screen_dump = true;
        RunResult r = run_door(o);
        EXPECT_EQ(r.exit_code, 0) << help << r.err;
        // The local screen shows it too.
        EXPECT_EQ(r.screen_row(1), " Valid command line switches for all doors written with Vexlor Version 2.66") << help;
        EXPECT_EQ(r.screen_row(10), " -?  This help screen switch") << help;
        EXPECT_EQ(r.out, std::string(HELP_TEXT) + rule + "\n") << help;
        EXPECT_EQ(r.err, "") << help;
    }
}

TEST_F(DoorBinary, HelpComesBeforeAnyFileIsRead) {
    home.write_caller(random_caller(60));
    home.write_host(random_host());
    age(home.path("MVRDOOR.DA0"));
    RunOptions o = options();
    // The parameters are taken from left to right: "-N:5" alone is error 2, but the help switch
    // before it ends the run first. The command line error cases hold the reverse, where "x"
    // before "-?" gives error 1.
    o.args = {"-L", "/?", "-N:5"};
    RunResult r = run_door(o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(" -?  This help screen switch\n"), std::string::npos);
    EXPECT_FALSE(rewritten(home.path("MVRDOOR.DA0")));
}

TEST_F(DoorBinary, CommandLineErrors) {
    struct C {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;   // the report's line for a BBS's log
    };
    const std::string t1 = "Unknown or incorrect argument on command line.";
    const std::string t2 = "Invalid or missing value in -N:x. \"x\" should be 0..9";
    std::string e1 = report(1, t1.c_str());
    std::string e2 = report(2, t2.c_str());
    auto line = [](const std::string& parameter, int n, const std::string& text) {
        return "korven: parameter \"" + parameter + "\": ERROR #" + std::to_string(n) + " " + text + "\n";
    };
    // A parameter without a switch character is error 1, even after a good switch, and so is a
    // bare "-". For the node the digit follows the N directly, as in "-N7"; "-N:5" and the
    // two-digit "-N10" are both error 2.
    for (auto& c : std::vector<C>{{{"x"}, 1, e1, line("x", 1, t1)},
                                  {{"-N:5"}, 2, e2, line("-N:5", 2, t2)},
                                  {{"x", "-?"}, 1, e1, line("x", 1, t1)},
                                  {{"-L", "N"}, 1, e1, line("N", 1, t1)},
                                  {{"-N10"}, 2, e2, line("-N10", 2, t2)},
                                  {{"-"}, 1, e1, line("-", 1, t1)}}) {
        // Written and aged anew for every case, so a rewrite in one case cannot show up in the
        // next.
        home.write_caller(random_caller(60));
        age(home.path("MVRDOOR.DA0"));
        RunOptions o = options();
        o.args = c.args;
        RunResult r = run_door(o);
        EXPECT_EQ(r.exit_code, c.code) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_FALSE(rewritten(home.path("MVRDOOR.DA0"))) << "no file is read before the report";
    }
}

TEST_F(DoorBinary, UnknownSwitchIsIgnored) {
    home.write_caller(random_caller(60));
    home.write_host(random_host());
    age(home.path("MVRDOOR.DA0"));
    RunOptions o = options();
    // Letters the door does not know pass without a message as long as a dash leads them,
    // "--version" included, while a plain "x" is error 1.
    o.args = {"-x", "-H", "--version", "-T"};
    RunResult r = run_door(o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(rewritten(home.path("MVRDOOR.DA0")));
}

TEST_F(DoorBinary, HomeDirectoryWithAndWithoutSeparatorAndUnset) {
    struct H {
        const char* what;
        bool trailing;
        bool set;
    };
    for (auto h : {H{"no separator", false, true}, H{"separator", true, true}, H{"unset", false, false}}) {
        CallerRecord c = random_caller(40);
        home.write_caller(c);
        home.write_host(random_host());
        age(home.path("MVRDOOR.DA0"));
        age(home.path("MORVANE.CF0"));
        RunOptions o = options();
        // With -T the time left goes back as it was read, which lets the drop file be compared
        // byte for byte below.
        o.args = {"-T"};
        if (h.set) {
            o.env["MORVANEHOME"] = home.morvanehome(h.trailing);
            o.cwd = "/";   // the files must be found through the variable
        } else {
            // An empty value makes the runner unset the name. The working directory is still the
            // home from options(), and that is where the door then has to find its files.
            o.env["MORVANEHOME"] = "";
        }
        RunResult r = run_door(o);
        EXPECT_EQ(r.exit_code, 0) << h.what << r.out << r.err;
        EXPECT_TRUE(rewritten(home.path("MVRDOOR.DA0"))) << h.what;
        EXPECT_TRUE(rewritten(home.path("MORVANE.CF0"))) << h.what;
        EXPECT_EQ(home.read("MVRDOOR.DA0"), std::string(reinterpret_cast<const char*>(c.data()), CallerRecord::size))
            << h.what;
    }
}

TEST_F(DoorBinary, ByteExactRoundTripOfBothFiles) {
    CallerRecord c = random_caller(25, 11);
    HostConfig h = random_host(12);
    // Five bytes follow the record. They must survive, so the write-back may neither cut the file
    // to the record's size nor refuse a file that is longer.
    home.write("MVRDOOR.DA0", std::string(reinterpret_cast<const char*>(c.data()), CallerRecord::size) + "EXTRA");
    home.write_host(h);
    // The contents are expected to stay equal, so only the modification time can prove that the
    // file was written at all.
    age(home.path("MORVANE.CF0"));
    RunOptions o = options();
    o.args = {"-T"};
    RunResult r = run_door(o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(home.read("MVRDOOR.DA0"),
              std::string(reinterpret_cast<const char*>(c.data()), CallerRecord::size) + "EXTRA");
    EXPECT_EQ(home.read("MORVANE.CF0"), std::string(reinterpret_cast<const char*>(h.data()), HostConfig::size));
    EXPECT_TRUE(rewritten(home.path("MORVANE.CF0")));
}

TEST_F(DoorBinary, TimeLimitOnWritesTheMinutesLeft) {
    CallerRecord c = random_caller(60, 13);
    home.write_caller(c);
    home.write_host(random_host());
    RunResult r = run_door(options());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    CallerRecord after = home.read_caller();
    // The run may cross a minute boundary.
    EXPECT_TRUE(after.time_left() == 60 || after.time_left() == 59) << after.time_left();
    // The one field allowed to differ is put back to 60, so a run that wrote 59 still compares
    // equal and every other byte is checked at once.
    after.set_time_left(60);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.data()), CallerRecord::size),
              std::string(reinterpret_cast<const char*>(c.data()), CallerRecord::size));
}

TEST_F(DoorBinary, NodeSevenUsesItsOwnFiles) {
    home.write_caller(random_caller(60), 7);
    home.write_host(random_host(), 7);
    // A valid drop file for node 0 lies beside those of node 7; if the door fell back to node 0,
    // its time would change.
    home.write_caller(random_caller(60), 0);
    age(home.path("MVRDOOR.DA7"));
    age(home.path("MORVANE.CF7"));
    age(home.path("MVRDOOR.DA0"));
    RunOptions o = options();
    o.args = {"-N7", "-T"};
    RunResult r = run_door(o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(rewritten(home.path("MVRDOOR.DA7")));
    EXPECT_TRUE(rewritten(home.path("MORVANE.CF7")));
    EXPECT_FALSE(rewritten(home.path("MVRDOOR.DA0")));
}

TEST_F(DoorBinary, LowerCaseNodeAndSlashLocalRunLocally) {
    CallerRecord remote = random_caller(60);
    remote.set_local_logon(false);
    home.write_caller(remote, 5);
    home.write_host(random_host(), 5);
    age(home.path("MVRDOOR.DA5"));
    RunOptions o = options();
    o.args = {"-n5", "/l", "-T"};
    RunResult r = run_door(o);
    // Without /l the door would try to open the caller's port.
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(rewritten(home.path("MVRDOOR.DA5")));
    EXPECT_EQ(home.read_caller(5).local_logon(), false);   // the record itself is not changed
}

// A record that is too short counts as not read: the door says so on standard output, still ends
// with 0, and writes nothing back, since a full record would lengthen the file.
TEST_F(DoorBinary, ShortDropFileIsLeftUntouched) {
    std::string bytes(1000, 'x');
    home.write("MVRDOOR.DA0", bytes);
    home.write_host(random_host());
    age(home.path("MVRDOOR.DA0"));
    RunResult r = run_door(options());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(home.read("MVRDOOR.DA0"), bytes);
    EXPECT_FALSE(rewritten(home.path("MVRDOOR.DA0")));
    EXPECT_NE(r.out.find("MVRDOOR.DA0 is 1000 bytes long, 1704 expected; not used.\n"), std::string::npos) << r.out;
}

TEST_F(DoorBinary, DropFileLockedByAnotherNodeIsTreatedAsMissing) {
    CallerRecord c = random_caller(60);
    home.write_caller(c);
    home.write_host(random_host());
    age(home.path("MVRDOOR.DA0"));
    age(home.path("MORVANE.CF0"));
    // This test process plays the other node: it holds the file open, denying everything.
    dos::set_drive('C', "/");
    uint16_t handle = 0;
    ASSERT_EQ(dos::open(PString(home.path("MVRDOOR.DA0")), dos::ACCESS_READ_WRITE | dos::SHARE_DENY_ALL, handle), 0);
    RunResult r = run_door(options());
    // Closed only after the run has ended, since the lock has to hold for the door's whole life,
    // both when it reads and when it writes back.
    EXPECT_EQ(dos::close(handle), 0);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(rewritten(home.path("MVRDOOR.DA0"))) << "a file that was not read is not written back";
    // The lock on one file does not keep the other from being read and written back.
    EXPECT_TRUE(rewritten(home.path("MORVANE.CF0")));
}

}  // namespace
