// A run-time error at the end of a run: the report on the local screen, exit code 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "e2e/door_runner.h"

using namespace door_e2e;

namespace {

// The program at a path of its own: a hard link (a copy across file systems).
class ProgramAt {
public:
    explicit ProgramAt(const std::string& folder_name) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korven-prog-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        top_ = tmpl;
        const std::string dir = folder_name.empty() ? top_ : top_ + "/" + folder_name;
        std::filesystem::create_directories(dir);
        path_ = dir + "/korven";
        std::error_code ec;
        std::filesystem::create_hard_link(korven_binary(), path_, ec);
        if (ec) std::filesystem::copy_file(korven_binary(), path_, ec);
        if (ec) path_.clear();
    }
    ~ProgramAt() {
        std::error_code ec;
        if (!top_.empty()) std::filesystem::remove_all(top_, ec);
    }
    const std::string& path() const { return path_; }
    const std::string& top() const { return top_; }

private:
    std::string top_, path_;
};

std::string repeated(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

std::size_t row_starting(const ScreenDump& s, const std::string& start) {
    for (std::size_t r = 0; r < s.rows.size(); ++r)
        if (s.row(r).rfind(start, 0) == 0) return r;
    return s.rows.size();
}

// The report's rows are found by their text: a long path wraps its lines and
// may scroll the screen, so the program runs from folders of known length, on
// a drive of their own (as DOS gives its path then), and from where the build
// put it, where only the report's last rows are looked at.
TEST(DoorRuntimeReport, WriteFailureAtExitIsReportedAndEndsWithFour) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ProgramAt near(""), deep(std::string(70, 'd'));
    ASSERT_FALSE(near.path().empty());
    ASSERT_FALSE(deep.path().empty());
    struct Case {
        std::string program, drive_d, shown;   // shown: "" where the path is not looked at
        std::size_t home_length = 0;            // at least; 0: as the temporary folder comes
    };
    const Case cases[] = {
        {near.path(), near.top(), "D:\\korven"},
        {deep.path(), deep.top(), "D:\\" + std::string(70, 'd') + "\\korven"},
        {korven_binary(), "", ""},
        // Too long for DOS: the home gets a drive of its own, and the line names the host path.
        {korven_binary(), "", "", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " home " + std::to_string(c.home_length));
        FixtureHome home(c.home_length);
        ASSERT_FALSE(home.dir().empty());
        // The drop file reads as zeros but takes no write: a full disk.
        ASSERT_EQ(symlink("/dev/full", home.path("MVRDOOR.DA0").c_str()), 0);
        home.write_host(sample_host());
        RunOptions o;
        o.program = c.program;
        o.env["MORVANEHOME"] = home.morvanehome();
        if (!c.drive_d.empty()) o.env["VEXLOR_DRIVE_D"] = c.drive_d;
        o.cwd = home.dir();
        o.args = {"-L"};
        o.screen_dump = true;
        RunResult r = run_door(o);
        EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
        EXPECT_NE(r.err.find("korven: Could not write " + home.door_name("MVRDOOR.DA0") +
                             " (error 101: Disk write error) while ending with exit code 0; "
                             "exiting with error level 4.\n"),
                  std::string::npos)
            << r.err;
        ScreenDump s = r.screen();
        ASSERT_FALSE(s.rows.empty()) << "no screen dump";
        if (!c.shown.empty()) {
            const std::size_t top = row_starting(s, "  Vexlor has intercepted a run-time error!");
            ASSERT_LT(top, s.rows.size());
            EXPECT_EQ(s.row(top + 2), "  Exception: Your computer has attempted to execute an invalid");
            EXPECT_EQ(joined_rows(s, top + 4), "  namely: " + c.shown);
            EXPECT_EQ(joined_rows(s, row_starting(s, "  of ")), "  of " + c.shown + " so they may correct the problem.");
        }
        const std::size_t info = row_starting(s, "  " + repeated("─", 7) + "[ ERROR INFORMATION ]");
        ASSERT_LT(info, s.rows.size());
        EXPECT_EQ(s.row(info + 1), "  I/O ERROR: Disk write error");
        EXPECT_EQ(s.row(info + 2), "  " + repeated("─", 65));
        // For the sysop: the file, below the report and on standard error.
        EXPECT_EQ(joined_rows(s, info + 4), "  File: " + home.path("MVRDOOR.DA0"));
        EXPECT_NE(r.err.find("korven: run-time error 101 (Disk write error): " + home.path("MVRDOOR.DA0") + "\n"),
                  std::string::npos)
            << r.err;
    }
}

// The caller sees the report as it stands; the local screen also names the file.
TEST(DoorRuntimeReport, AMissingFileIsNamedOnTheLocalScreen) {
    FixtureHome home;
    home.write_caller(sample_caller());
    home.write_host(sample_host());
    write_editor_files(home);
    std::remove(home.path("PROTOCOL.CFG").c_str());
    RunOptions o;
    o.env["MORVANEHOME"] = home.morvanehome();
    o.cwd = home.dir();
    o.screen_dump = true;
    RunResult r = run_door(o);
    EXPECT_EQ(r.exit_code, 0);
    ScreenDump s = r.screen();
    const std::size_t error = row_starting(s, "  DOS ERROR: File not found");
    ASSERT_LT(error, s.rows.size());
    EXPECT_EQ(s.row(error + 2), "");
    EXPECT_EQ(joined_rows(s, error + 3), "  File: " + home.path("PROTOCOL.CFG"));
}

}  // namespace
