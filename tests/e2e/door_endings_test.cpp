// Early endings of a door that no terminal shows: one line on standard error
// says why, naming the file and the folder it was looked for in; the local
// screen names them too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>

#include "e2e/door_runner.h"

using namespace door_e2e;

namespace {

TEST(DoorEndings, WithoutALocalScreenAnEarlyEndingSaysWhyOnStandardError) {
    struct Case {
        const char* what;
        bool drop, short_drop, ini, protocol;
        int node;
        bool trailing_separator;
        std::string (*says)(const std::string& home, const std::string& cwd);
    };
    const Case cases[] = {
        {"no drop file", false, false, true, true, 1, false,
         [](const std::string& home, const std::string&) { return "korven: no drop file MVRDOOR.DA1 in " + home + "\n"; }},
        {"no drop file, home with a backslash", false, false, true, true, 0, true,
         [](const std::string& home, const std::string&) { return "korven: no drop file MVRDOOR.DA0 in " + home + "\n"; }},
        {"a drop file too short", true, true, true, true, 0, false,
         [](const std::string& home, const std::string&) {
             return "korven: drop file MVRDOOR.DA0 in " + home + " could not be read\n";
         }},
        {"no KORVEN.INI", true, false, false, true, 0, false,
         [](const std::string&, const std::string& cwd) { return "korven: no KORVEN.INI in " + cwd + "\n"; }},
        {"no PROTOCOL.CFG", true, false, true, false, 0, false,
         [](const std::string& home, const std::string&) {
             return "korven: run-time error 2 (File not found): " + home + "/PROTOCOL.CFG\n";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureHome home, door_folder;
        CallerRecord caller = sample_caller();
        if (c.drop) home.write(FixtureHome::drop_name(c.node), c.short_drop ? std::string(10, 'x')
                                                                           : std::string(reinterpret_cast<const char*>(caller.data()), CallerRecord::size));
        home.write_host(sample_host(), c.node);
        write_editor_files(home, door_folder);
        if (!c.protocol) std::remove(home.path("PROTOCOL.CFG").c_str());
        if (!c.ini) std::remove(door_folder.path("KORVEN.INI").c_str());
        RunOptions o;
        o.env["MORVANEHOME"] = home.morvanehome(c.trailing_separator);
        o.cwd = door_folder.dir();
        o.args = {"-N" + std::to_string(c.node)};
        o.keys = "\x1b";
        o.screen_dump = true;
        RunResult r = run_door(o);
        EXPECT_EQ(r.exit_code, 0);
        const std::string says = c.says(home.dir(), door_folder.dir());
        EXPECT_EQ(r.err, says);
        EXPECT_EQ(r.out.find("korven:"), std::string::npos) << r.out;
        // The refusals name the file and folder on the local screen too, below their line.
        if (!c.drop || !c.ini) {
            const ScreenDump s = r.screen();
            std::size_t refusal = 0;
            while (refusal < s.rows.size() && s.row(refusal) != "  No dropfile!" &&
                   s.row(refusal) != "  KORVEN.INI not found!")
                ++refusal;
            ASSERT_LT(refusal + 1, s.rows.size()) << r.screen_dump;
            // A long folder runs on over the next rows.
            const std::string folder = joined_rows(s, refusal + 1);
            EXPECT_EQ("korven: " + folder.substr(2) + "\n", says);
            EXPECT_EQ(folder.substr(0, 2), "  ");
        }
    }
}

// A drop file the door may read but not write: the caller's changes could not
// go back, so the door does not start; one line names the file, exit code 4.
TEST(DoorEndings, AReadOnlyDropFileStopsTheStartWithExitCodeFour) {
    FixtureHome home;
    const CallerRecord caller = sample_caller();
    home.write_caller(caller, 1);
    home.write_host(sample_host(), 1);
    write_editor_files(home);
    ASSERT_EQ(chmod(home.path("MVRDOOR.DA1").c_str(), 0444), 0);
    RunOptions o;
    o.env["MORVANEHOME"] = home.morvanehome();
    o.cwd = home.dir();
    o.args = {"-N1"};
    o.keys = "\x1b";
    o.screen_dump = true;
    RunResult r = run_door(o);
    const std::string line = "The drop file " + home.path("MVRDOOR.DA1") +
                             " is read-only: the caller's changes could not be written back; not started.";
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, "korven: " + line + "\n");
    EXPECT_TRUE(r.screen_contains(line.substr(0, 60))) << r.screen_dump;
    EXPECT_FALSE(r.screen_contains("Enter an option")) << "the settings screen never came";
    EXPECT_EQ(home.read("MVRDOOR.DA1"), std::string(reinterpret_cast<const char*>(caller.data()), CallerRecord::size));
}

// A door the BBS starts with standard input, output or error closed: the
// null device stands there, so the log (opened first) and the door's other
// descriptors land elsewhere and get only their own lines.
TEST(DoorEndings, AClosedStandardDescriptorTakesNothingMeantForAnother) {
    // The texts of the log's lines, after their stamp; a line without the stamp as it stands.
    const auto texts = [](const std::string& log) {
        static const std::regex stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node 1 pid \\d+: ");
        std::vector<std::string> out;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) out.push_back(std::regex_replace(line, stamp, ""));
        if (!log.empty() && log.back() != '\n') out.push_back("(no line end)");
        return out;
    };
    FixtureHome home;   // no drop file: an early ending with its line
    home.write_host(sample_host(), 1);
    const auto run = [&home](const std::vector<int>& closed) {
        std::remove(home.path("door.log").c_str());
        RunOptions o;
        o.env["MORVANEHOME"] = home.morvanehome();
        o.env["VEXLOR_LOG"] = home.path("door.log");
        o.cwd = home.dir();
        o.args = {"-N1"};
        o.closed = closed;
        RunResult r = run_door(o);
        return std::make_pair(r, home.read("door.log"));
    };
    const auto [open_run, open_log] = run({});
    ASSERT_EQ(open_run.exit_code, 0);
    ASSERT_EQ(texts(open_log).size(), 3u) << open_log;   // the start, the line, the end
    ASSERT_NE(open_run.err.find("no drop file"), std::string::npos) << open_run.err;
    const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 1}, {0, 1, 2}};
    for (const std::vector<int>& closed : cases) {
        SCOPED_TRACE(::testing::PrintToString(closed));
        const auto [r, log] = run(closed);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(texts(log), texts(open_log)) << log;
        const bool err_open = std::find(closed.begin(), closed.end(), 2) == closed.end();
        if (err_open) {
            EXPECT_EQ(r.err, open_run.err);
        }
    }
}

}  // namespace
