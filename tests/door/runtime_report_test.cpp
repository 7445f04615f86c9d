/*
 * Pins down the run-time error report: the class and text for an error number, the single line
 * built from them, and the full screen around that line. The first test calls the text functions
 * directly. The screen tests let the report write to the emulated screen and then read the rows
 * back, so position and colour are checked along with wording. The last test runs the report
 * during a remote call and compares the local screen with the bytes sent to the caller.
 */
#include "door/runtime_report.h"

#include "door/door_fixture.h"
#include "machine/core/process.h"
#include "machine/dos/dos.h"
#include "machine/dos/env.h"
#include "machine/video/crt.h"

namespace {

// The rows sit on the edges of the class ranges: 1 and 99 are DOS, 100 and 149 I/O, 150 and 199
// critical, 200 and 249 fatal, while 0, 250 and 255 fall outside them. Class and text are chosen
// separately, so 18 is still a DOS ERROR although it has no text of its own.
TEST(RuntimeReport, ClassesAndTexts) {
    struct E {
        uint8_t n;
        const char* cls;
        const char* text;
    };
    for (auto e : std::vector<E>{{2, "DOS ERROR", "File not found"},
                                 {103, "I/O ERROR", "File not open"},
                                 {203, "FATAL ERROR", "Heap overflow (Not enough memory to run)"},
                                 {255, "UNKNOWN ERROR", "Unkown."},
                                 {18, "DOS ERROR", "Unkown."},
                                 {0, "UNKNOWN ERROR", "Unkown."},
                                 {1, "DOS ERROR", "Unkown."},
                                 {99, "DOS ERROR", "Unkown."},
                                 {100, "I/O ERROR", "Disk read error, read past eof on Typed File"},
                                 {149, "I/O ERROR", "Unkown."},
                                 {150, "CRITICAL ERROR", "Disk is write-protected"},
                                 {162, "CRITICAL ERROR", "Hardware failure"},
                                 {199, "CRITICAL ERROR", "Unkown."},
                                 {200, "FATAL ERROR", "Division by zero"},
                                 {207, "FATAL ERROR", "Bad floating point operation"},
                                 {249, "FATAL ERROR", "Unkown."},
                                 {250, "UNKNOWN ERROR", "Unkown."},
                                 {17, "DOS ERROR", "Can't rename across drives"}}) {
        // The cast makes a failure print the number; a uint8_t would be streamed as a character.
        EXPECT_EQ(error_class_text(e.n).str(), e.cls) << int(e.n);
        EXPECT_EQ(error_text(e.n).str(), e.text) << int(e.n);
    }
}

class RuntimeReportScreen : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        carrier_check = false;   // local, as start-up leaves it without a port
    }
    // Trailing blanks are cut so that expected rows can be written without padding; an untouched
    // row becomes an empty string.
    std::vector<std::string> rows() {
        std::vector<std::string> r;
        for (uint8_t i = 0; i < crt::screen_rows(); ++i) {
            std::string t = crt::row_text(i);
            while (!t.empty() && t.back() == ' ') t.pop_back();
            r.push_back(t);
        }
        return r;
    }
};

TEST_F(RuntimeReportScreen, ErrorLines) {
    struct L {
        uint8_t n;
        const char* line;
    };
    for (auto l : std::vector<L>{{2, "  DOS ERROR: File not found"},
                                 {103, "  I/O ERROR: File not open"},
                                 {203, "  FATAL ERROR: Heap overflow (Not enough memory to run)"},
                                 {255, "  UNKNOWN ERROR: Unkown."},
                                 {18, "  DOS ERROR: Unkown."}}) {
        // Clearing puts the cursor back at the top, so each line lands in row 0. Cursor rows count
        // from 1, hence wherey() is 2 once that line has ended.
        crt::clrscr();
        error_line(l.n);
        EXPECT_EQ(rows()[0], l.line) << int(l.n);
        EXPECT_EQ(crt::wherey(), 2) << "error_line ends the line";
    }
}

TEST_F(RuntimeReportScreen, WholeReport) {
    set_program_path("C:\\DOORS\\KORVEN.EXE");
    ansi_enabled = true;
    // A different colour and a cursor away from the corner show that the report sets both itself
    // instead of inheriting them.
    crt::text_attr = 0x1F;
    crt::gotoxy(10, 10);
    report_runtime_error(2);
    // The line character takes several bytes in UTF-8, so it is a string repeated in a loop, not a
    // char given to a string constructor.
    const std::string rule = "\u2500";
    auto rule_of = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += rule;
        return s;
    };
    // The heading is as wide as the closing rule: 7 + 21 for the bracketed title + 37 = 65.
    std::vector<std::string> want = {
        "",
        "  Vexlor has intercepted a run-time error!",
        "",
        "  Exception: Your computer has attempted to execute an invalid",
        "  instruction due to an error in one of your programs,",
        "  namely: C:\\DOORS\\KORVEN.EXE",
        "",
        "  This is NOT a Vexlor error, but Vexlor is reporting the error so",
        "  you will know what program caused the error and so you can take",
        "  appropriate steps to prevent this same error from occuring again.",
        "",
        "  Please write down the information below and contact the publisher",
        "  of C:\\DOORS\\KORVEN.EXE so they may correct the problem.",
        "  It might also be a good idea to write down WHEN this error occures,",
        "  it may be valuable information for the programmer.",
        "",
        "  " + rule_of(7) + "[ ERROR INFORMATION ]" + rule_of(37),
        "  DOS ERROR: File not found",
        "  " + rule_of(65),
        "",
    };
    auto got = rows();
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "row " << i;
    // Light grey on black, after a clear screen.
    EXPECT_EQ(crt::attr_at(2, 1), 0x07);
    // This cell lies below the 20 expected rows, so its colour comes from the clearing and not
    // from printed text.
    EXPECT_EQ(crt::attr_at(70, 22), 0x07);
}

class RuntimeReportToACaller : public RemoteCallTest {};

// The report names the file of an I/O error on the local screen only: the
// caller's copy stays as the report is.
TEST_F(RuntimeReportToACaller, TheFileIsNamedForTheSysopOnly) {
    set_program_path("C:\\DOORS\\KORVEN.EXE");
    // The failed check comes first because it supplies the file name that the report below prints,
    // in its host form.
    EXPECT_HALTS(io_check(dos::ERR_FILE_NOT_FOUND, "C:\\PROTOCOL.CFG"), 2);
    go_remote();
    report_runtime_error(2);
    std::vector<std::string> rows;
    for (uint8_t i = 0; i < crt::screen_rows(); ++i) rows.push_back(crt::row_text(i));
    EXPECT_EQ(rows[17].rfind("  DOS ERROR: File not found", 0), 0u) << rows[17];
    const std::string file_row = "  File: " + host_file("PROTOCOL.CFG");
    EXPECT_EQ(rows[20].substr(0, file_row.size()), file_row);
    EXPECT_NE(sent().find("  DOS ERROR: File not found"), std::string::npos);
    // The colon matters: "File not found" is in the caller's copy too, but does not match "File:".
    EXPECT_EQ(sent().find("File:"), std::string::npos) << "the caller's report holds no more";
}

}  // namespace
