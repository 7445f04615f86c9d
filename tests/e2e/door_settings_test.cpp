// The VEXLOR_ settings checked at start in every mode: a bad one ends the
// door at once with one line naming it, and exit code 3.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e/door_runner.h"

using namespace door_e2e;

namespace {

// gtest builds a new fixture object for each test, so every test starts with its own home
// directory, which is removed when the object goes. The runs inside one test share that home.
class DoorSettings : public ::testing::Test {
protected:
    void SetUp() override {
        home.write_caller(sample_caller());
        home.write_host(sample_host());
        write_editor_files(home);
        // A directory stands where the settings want a device, FIFO or file, so a path that exists
        // but is of the wrong kind can be tried; as a value for VEXLOR_DRIVE_D the same folder is
        // a good one.
        mkdir(home.path("folder").c_str(), 0755);
    }
    // A local run that leaves at once, with the settings given.
    RunResult run(const std::map<std::string, std::string>& settings) {
        RunOptions o;
        o.env = settings;
        // Set after the whole map is assigned, as the assignment replaces everything in env.
        o.env["MORVANEHOME"] = home.morvanehome();
        o.cwd = home.dir();
        o.args = {"-L"};
        // A lone Esc, so a door that accepts its settings leaves by itself instead of sitting
        // until the runner's timeout kills it. The runner names its FIFO in VEXLOR_KEYBOARD for
        // these keys, so the VEXLOR_KEYBOARD cases need the value from settings to win over that
        // name.
        o.keys = "\x1b";
        return run_door(o);
    }
    FixtureHome home;
};

TEST_F(DoorSettings, ABadSettingEndsTheDoorWithOneLineAndExitCodeThree) {
    const std::string folder = home.path("folder");
    // The folder exists and the name in it does not, so a door that created the path on opening it
    // would leave a file behind, which the check after the loop finds.
    const std::string missing_in_folder = home.path("folder/tty-that-is-not-there");
    struct Case {
        std::string name, value, says;   // says: the text after "korven: NAME=value: "
    };
    // Values sit close to the accepted ones where there is a range: 8191 is one below the smallest
    // window and 1048577 one above the largest, while "32k" and "-1" test the number's form and
    // sign.
    const Case cases[] = {
        {"VEXLOR_CONSOLE", "/no/such/tty", "accepts none, terminal, the path of a terminal device, or unix:PATH"},
        {"VEXLOR_CONSOLE", missing_in_folder, "accepts none, terminal, the path of a terminal device, or unix:PATH"},
        {"VEXLOR_CONSOLE", folder, "accepts none, terminal, the path of a terminal device, or unix:PATH"},
        {"VEXLOR_KEYBOARD", "/no/such/fifo", "accepts the path of a readable FIFO, pipe or file"},
        {"VEXLOR_KEYBOARD", folder, "accepts the path of a readable FIFO, pipe or file"},
        {"VEXLOR_SCREEN_DUMP", "/no/such/folder/dump", "accepts the path of a file in an existing folder the program may write to"},
        {"VEXLOR_SCREEN_DUMP", folder, "accepts the path of a file in an existing folder the program may write to"},
        {"VEXLOR_BELL", "maybe", "accepts 1/0, yes/no, on/off, true/false"},
        {"VEXLOR_PACE", "fast", "accepts 1/0, yes/no, on/off, true/false"},
        {"VEXLOR_PS2", "2", "accepts 1/0, yes/no, on/off, true/false"},
        {"VEXLOR_ANSI_SYS", "loaded", "accepts 1/0, yes/no, on/off, true/false"},
        {"VEXLOR_FOSSIL", "maybe", "accepts 1/0, yes/no, on/off, true/false"},
        {"VEXLOR_UART", "16750", "accepts 8250, 16450, 16550 or 16550a"},
        {"VEXLOR_VIDEO", "green", "accepts colour or mono"},
        {"VEXLOR_ADAPTER", "hercules", "accepts vga, ega, cga or mda"},
        {"VEXLOR_CALLER_CHARSET", "latin1", "accepts cp437, utf8 or auto"},
        {"VEXLOR_ZMODEM_WINDOW", "8191", "accepts 0 (no bound) or 8192 to 1048576 bytes"},
        {"VEXLOR_ZMODEM_WINDOW", "1048577", "accepts 0 (no bound) or 8192 to 1048576 bytes"},
        {"VEXLOR_ZMODEM_WINDOW", "32k", "accepts 0 (no bound) or 8192 to 1048576 bytes"},
        {"VEXLOR_ZMODEM_WINDOW", "-1", "accepts 0 (no bound) or 8192 to 1048576 bytes"},
        {"VEXLOR_DRIVE_D", "/no/such/folder", "accepts the path of an existing host folder"},
        {"VEXLOR_COM1", "serial:9600", "accepts stdio, fd:N, listen:ADDR:PORT, tcp:HOST:PORT, telnet-fd:N, "
                                       "telnet-listen:ADDR:PORT, telnet:HOST:PORT, tty:/dev/..., pty"},
        {"VEXLOR_COM2", "bogus", "accepts stdio, fd:N, listen:ADDR:PORT, tcp:HOST:PORT, telnet-fd:N, "
                                 "telnet-listen:ADDR:PORT, telnet:HOST:PORT, tty:/dev/..., pty"},
        {"VEXLOR_COM8", "tcp:localhost", "accepts stdio, fd:N, listen:ADDR:PORT, tcp:HOST:PORT, telnet-fd:N, "
                                         "telnet-listen:ADDR:PORT, telnet:HOST:PORT, tty:/dev/..., pty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + "=" + c.value);
        // One bad setting a run, so the single line on standard error can only be about that one.
        RunResult r = run({{c.name, c.value}});
        EXPECT_EQ(r.exit_code, 3);
        // Compared whole, so a second message or a missing newline fails too. For VEXLOR_BELL the
        // line is "korven: VEXLOR_BELL=maybe: accepts 1/0, yes/no, on/off, true/false".
        EXPECT_EQ(r.err, "korven: " + c.name + "=" + c.value + ": " + c.says + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(path_exists(missing_in_folder)) << "a console path was made up";
    EXPECT_EQ(home.read_caller().user_name(), sample_caller().user_name());
}

TEST_F(DoorSettings, GoodSettingsOfUnusedPartsDoNotStopTheDoor) {
    // A local call opens no line: the COM settings are only checked for their form.
    RunResult r = run({{"VEXLOR_COM1", "tcp:127.0.0.1:1"},
                       {"VEXLOR_COM2", "listen:127.0.0.1:0"},
                       {"VEXLOR_COM8", "tty:/no/such/device"},
                       {"VEXLOR_BELL", "yes"},
                       {"VEXLOR_UART", "16450"},
                       {"VEXLOR_ZMODEM_WINDOW", "0"},
                       {"VEXLOR_SCREEN_DUMP", home.path("screen.txt")},
                       {"VEXLOR_DRIVE_D", home.path("folder")}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The dump is asked for through the environment and not through screen_dump, so the file stays
    // in the home and can be looked for here.
    EXPECT_TRUE(path_exists(home.path("screen.txt")));
}

}  // namespace
