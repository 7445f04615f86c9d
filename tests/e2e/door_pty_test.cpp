// VEXLOR_COM1=pty: the door waits for a terminal program to open the slave
// side, runs the call on it, and ends with 99 when it closes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <regex>

#include "e2e/door_runner.h"

using namespace door_e2e;

namespace {

// Gives the door a remote caller on COM1, so that it needs a port, and maps that port to a
// pseudo-terminal through the environment. One folder serves as both home and working folder.
class DoorOnAPty : public ::testing::Test {
protected:
    void SetUp() override {
        CallerRecord c = sample_caller();
        c.set_local_logon(false);
        c.set_com_port(1);
        home.write_caller(c);
        home.write_host(sample_host());
        write_editor_files(home);
    }
    RunOptions options() {
        RunOptions o;
        o.env["MORVANEHOME"] = home.morvanehome();
        o.env["VEXLOR_COM1"] = "pty";
        o.cwd = home.dir();
        o.keys = "";
        return o;
    }
    // The slave path the door waits on ("" when it does not say it waits).
    static std::string waited_on(DoorProcess& door) {
        if (!door.wait_for_error_output("korven: waiting for a terminal program on ", 10000)) return {};
        door.wait_for_error_output("\n", 1000);
        std::smatch m;
        const std::string err = door.error_output();
        // The pattern includes the newline so that a path that has only partly arrived is not
        // taken: /dev/pts/12 must not be read as /dev/pts/1.
        if (!std::regex_search(err, m, std::regex("waiting for a terminal program on (/dev/pts/[0-9]+)\n"))) return {};
        return m[1];
    }
    FixtureHome home;
};

// Reads the terminal's side until text came (true) or 10 s passed.
bool terminal_shows(int fd, const std::string& text, std::string& seen) {
    // Counts 50 ms per pass, not real time. A pass that finds data ends sooner, so steady output
    // can use up the limit of 10000 before 10 s are over.
    for (int waited = 0; seen.find(text) == std::string::npos; waited += 50) {
        if (waited > 10000) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        // Pieces are gathered in seen, so text split between two reads is still found, and the
        // caller can print what came on failure.
        if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

TEST_F(DoorOnAPty, WaitsForATerminalProgramAndEndsWith99WhenItCloses) {
    DoorProcess door(options());
    const std::string path = waited_on(door);
    ASSERT_FALSE(path.empty()) << door.error_output();
    EXPECT_NE(door.error_output().find("korven: COM1 is on " + path + "\n"), std::string::npos);
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    int terminal = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    std::string seen;
    EXPECT_TRUE(terminal_shows(terminal, "Enter an option", seen)) << seen;
    // Closing the slave side is the hang-up: the door must take it as a lost carrier and end with
    // 99.
    close(terminal);
    RunResult r = door.wait();
    EXPECT_EQ(r.exit_code, 99) << r.out << r.err;
    // The drop file must still hold a readable record with the same caller after the hang-up.
    EXPECT_EQ(home.read_caller().user_name(), sample_caller().user_name());
}

TEST_F(DoorOnAPty, SigtermEndsTheWaitAndTheDoor) {
    DoorProcess door(options());
    ASSERT_FALSE(waited_on(door).empty()) << door.error_output();
    // Sent only after the waiting message was seen, so the signal reaches a door that no terminal
    // has opened yet. It ends with the same 99 as a lost carrier.
    ASSERT_EQ(kill(door.pid(), SIGTERM), 0);
    RunResult r = door.wait();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 99) << r.out << r.err;
    EXPECT_NE(r.out.find("No carrier..."), std::string::npos) << r.out;
}

}  // namespace
