/*
 * Runs show_file on files written to the host directory and compares the exact bytes the caller's
 * line took, in places also the local screen. The choice of file, the line ends, the More prompt,
 * a lost carrier, file sharing and the caller's character set are covered. show_file runs to its
 * end inside the call, so settings are made and answers queued on the line beforehand. The line
 * keeps adding to what it sent, so loops clear it between cases.
 */
#include "console/display_file.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "console/console_fixture.h"
#include "machine/dos/dos.h"
#include "machine/core/idle.h"
#include "machine/core/machine.h"
#include "machine/dos/files.h"

namespace {

// ESC [ s saves the cursor in front of the prompt and the ESC [ u in BACK returns to it, so the
// next line of the file is written over the prompt.
const std::string MORE = "\x1b[sMore [Y/n] >";
const std::string BACK = "\x1b[u";

// A file of n lines "L01".."Lnn", each ended by CR LF.
std::string numbered_lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "L" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\r\n";
    return s;
}

class DisplayFile : public ConsoleTest {
protected:
    // Tests start with a caller on the line and 24 screen lines. A test that needs prompts sooner
    // sets a smaller length itself.
    void SetUp() override {
        ConsoleTest::SetUp();
        go_remote();
        caller.set_screen_length(24);
    }
};

// A file with the bare name wins over one with an extension added. Otherwise a caller with ANSI
// gets .ANS, or .ASC if there is no .ANS, and a caller without ANSI gets .ASC or nothing.
TEST_F(DisplayFile, ChoosesTheVariantForTheTerminal) {
    struct Case {
        std::vector<std::string> files;
        bool ansi;
        const char* name;
        std::string shown;
    } cases[] = {
        {{"WELCOME.ANS", "WELCOME.ASC"}, true, "WELCOME", "WELCOME.ANS"},
        {{"WELCOME.ANS", "WELCOME.ASC"}, false, "WELCOME", "WELCOME.ASC"},
        {{"WELCOME.ANS"}, false, "WELCOME", ""},
        {{"WELCOME.ASC"}, true, "WELCOME", "WELCOME.ASC"},
        {{"WELCOME.ANS", "WELCOME"}, true, "WELCOME", "WELCOME"},
        {{"NEWS.TXT", "NEWS.TXT.ANS"}, true, "NEWS.TXT", "NEWS.TXT"},
        {{"NEWS.TXT"}, false, "NEWS.TXT", "NEWS.TXT"},
        {{}, true, "WELCOME", ""},
    };
    for (const Case& c : cases) {
        // Each file holds its own name, so the bytes sent tell which one was opened.
        for (const std::string& f : c.files) write_host_file(f, f + "\r\n");
        ansi_enabled = c.ansi;
        line->sent.clear();
        show_file(c.name, false);
        EXPECT_EQ(line->sent, c.shown.empty() ? "" : c.shown + "\r\n") << c.name << " ansi " << c.ansi;
        // A file left behind would take part in the next choice: the .ANS of the third case would
        // win over the .ASC that the fourth expects.
        for (const std::string& f : c.files) std::remove(host_file(f).c_str());
    }
}

// 77 characters and ".ANS" make 81. Cut to 79, that leaves the base and ".A", which is the name
// the file is given here.
TEST_F(DisplayFile, NameIsCutTo79CharactersAfterTheExtension) {
    const std::string base(77, 'N');
    write_host_file(base + ".A", "cut\r\n");
    ansi_enabled = true;
    show_file(base, false);
    EXPECT_EQ(line->sent, "cut\r\n");
}

// Bells are stripped elsewhere when strip_bells is set, but the BEL must still arrive here, as
// must the text that looks like colour and user codes.
TEST_F(DisplayFile, BytesGoOutUntranslated) {
    write_host_file("RAW.ASC", "|07@USER@\x07\x1b[1;31mred\r\n");
    strip_bells = true;
    show_file("RAW", false);
    EXPECT_EQ(line->sent, "|07@USER@\x07\x1b[1;31mred\r\n");
}

// The first 4096 bytes decide how the whole file is read. With a CR among them, CR ends a line and
// a lone LF is sent as it is; with none, LF ends a line. In the case of 4095 x and an LF the CR
// comes too late to count, so it goes out as a character and its LF becomes CR LF: "y\r\r\n".
TEST_F(DisplayFile, LineEnds) {
    // Literals are split after \x1a where a letter from a to f follows, because the compiler would
    // read that letter as part of the hex number.
    struct Case {
        const char* name;
        std::string file;
        std::string sent;
    } cases[] = {
        {"last line without a line end", "abc", "abc\r\n"},
        {"empty lines pass as their own bytes", "a\r\n\r\nb\r\n", "a\r\n\r\nb\r\n"},
        {"a lone LF is a character", "a\nb\r\n", "a\nb\r\n"},
        {"a CR without LF ends a line", "a\rb", "a\r\nb\r\n"},
        {"Ctrl-Z ends the file", "ab\r\ncd\x1arest\r\n", "ab\r\ncd\r\n"},
        {"Ctrl-Z at the start", "\x1a" "abc", ""},
        {"empty file", "", ""},
        // No CR in the first 4 KiB: the lines end in LF alone, each LF goes out as CR LF.
        {"LF-lined", "one\ntwo\n", "one\r\ntwo\r\n"},
        {"LF-lined, empty lines", "a\n\n\nb\n", "a\r\n\r\n\r\nb\r\n"},
        {"LF-lined, an empty line first", "\nb", "\r\nb\r\n"},
        {"LF-lined, last line without a line end", "a\nb", "a\r\nb\r\n"},
        {"LF-lined, Ctrl-Z ends the file", "a\nb\x1a" "c\r\n", "a\r\nb\r\n"},
        {"a CR past the first 4 KiB", std::string(4095, 'x') + "\ny\r\n",
         std::string(4095, 'x') + "\r\ny\r\r\n"},
        {"a CR just past the first 4 KiB", std::string(4095, 'x') + "\n\r\n",
         std::string(4095, 'x') + "\r\n\r\r\n"},
        {"a CR as the last of the first 4 KiB", std::string(4095, 'x') + "\r\ny\nz\r\n",
         std::string(4095, 'x') + "\r\ny\nz\r\n"},
    };
    for (const Case& c : cases) {
        write_host_file("T.ASC", c.file);
        line->sent.clear();
        show_file("T", false);
        EXPECT_EQ(line->sent, c.sent) << c.name;
    }
}

TEST_F(DisplayFile, MorePromptAfterAScreenful) {
    struct Case {
        uint16_t screen_length;
        int lines;
        std::vector<int> prompt_after;   // line numbers followed by a prompt
    } cases[] = {
        {24, 50, {23, 46}},
        {24, 23, {23}},
        {24, 22, {}},
        {3, 5, {2, 4}},
        {2, 3, {1, 2, 3}},
        {1, 3, {1, 2, 3}},
        {0, 30, {}},
    };
    for (const Case& c : cases) {
        write_host_file("LONG.ASC", numbered_lines(c.lines));
        caller.set_screen_length(c.screen_length);
        line->sent.clear();
        // One key is queued for each expected prompt. The check that no input is left then shows
        // that each was used.
        line->type(std::string(c.prompt_after.size(), ' '));
        show_file("LONG", true);
        std::string expected;
        std::size_t p = 0;
        for (int i = 1; i <= c.lines; ++i) {
            // Cutting the text of i - 1 lines off the text of i lines leaves line i alone, for i =
            // 3 "L03\r\n".
            expected += numbered_lines(i).substr(numbered_lines(i - 1).size());
            if (p < c.prompt_after.size() && c.prompt_after[p] == i) {
                expected += MORE + BACK;
                ++p;
            }
        }
        EXPECT_EQ(line->sent, expected) << "length " << c.screen_length << ", " << c.lines << " lines";
        EXPECT_TRUE(line->incoming.empty()) << "length " << c.screen_length;
    }
}

// Length 3 asks after two counted lines. Here these are a and b, so the prompt follows the third
// line of the file, and c alone does not bring another.
TEST_F(DisplayFile, EmptyLinesDoNotCount) {
    write_host_file("GAPS.ASC", "a\r\n\r\nb\r\nc\r\n");
    caller.set_screen_length(3);
    line->type(" ");
    show_file("GAPS", true);
    EXPECT_EQ(line->sent, "a\r\n\r\nb\r\n" + MORE + BACK + "c\r\n");
}

// An LF-lined file goes out, prompts included, as the same file with CR LF.
TEST_F(DisplayFile, LfLinedFileCountsAsACrLfFile) {
    const std::string files[] = {"a\n\nb\nc\n", "a\n\n\nb\nc\n", "\n\n\n\n\n", "a\nb\nc\nd\ne"};
    caller.set_screen_length(3);
    for (const std::string& lf_file : files) {
        std::string crlf_file;
        for (char ch : lf_file) crlf_file += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        std::string sent[2];
        for (int k = 0; k < 2; ++k) {
            write_host_file("GAPS.ASC", k == 0 ? lf_file : crlf_file);
            line->sent.clear();
            // Six answers are more than any of these files asks for. The rest is cleared below so
            // that it cannot answer prompts in the next round.
            line->type("      ");
            show_file("GAPS", true);
            sent[k] = line->sent;
            line->incoming.clear();
        }
        EXPECT_EQ(sent[0], sent[1]) << lf_file;
        // Two outputs without a prompt would also be equal, so the prompt is checked for by
        // itself. Even the file made of line ends alone has to reach one.
        EXPECT_NE(sent[0].find(MORE), std::string::npos) << lf_file;
    }
}

// A bare LF moves down and keeps the column, which would put "second" five columns to the right.
// screen_row removes trailing spaces but keeps leading ones, so such a shift would show.
TEST_F(DisplayFile, LfLinedFileStartsEachLineInTheFirstColumn) {
    write_host_file("LINUX.ASC", "first\nsecond\n\nfourth\n");
    show_file("LINUX", false);
    EXPECT_EQ(screen_row(1), "first");
    EXPECT_EQ(screen_row(2), "second");
    EXPECT_EQ(screen_row(3), "");
    EXPECT_EQ(screen_row(4), "fourth");
}

// Thirty lines are more than the 24 of the screen, so it is the false argument that keeps the
// prompt away.
TEST_F(DisplayFile, NoPromptWithoutTheSwitch) {
    write_host_file("LONG.ASC", numbered_lines(30));
    show_file("LONG", false);
    EXPECT_EQ(line->sent, numbered_lines(30));
}

// Only n and N stop the display; any other key tried here, Enter included, goes on.
TEST_F(DisplayFile, AnswersToTheMorePrompt) {
    struct Case {
        std::string answer;
        bool goes_on;
    } cases[] = {{"Y", true}, {"y", true}, {"\r", true}, {" ", true}, {"x", true}, {"n", false}, {"N", false}};
    write_host_file("LONG.ASC", numbered_lines(4));
    caller.set_screen_length(3);
    for (const Case& c : cases) {
        line->sent.clear();
        // The counters add up over the loop, so they start from zero for each answer.
        line->input_flushes = line->output_flushes = 0;
        line->type(c.answer + "zz");   // "zz": typed ahead while the screen was read
        show_file("LONG", true);
        if (c.goes_on) {
            EXPECT_EQ(line->sent, numbered_lines(2) + MORE + BACK + "L03\r\nL04\r\n" + MORE + "\x1b[u")
                << "answer " << c.answer;
            EXPECT_EQ(line->input_flushes, 0) << "answer " << c.answer;
        } else {
            // After a no, the prompt is ended with CR LF instead of the cursor being put back, and
            // both directions are flushed. The "zz" must be gone, or it would be taken as input by
            // whatever reads keys next.
            EXPECT_EQ(line->sent, numbered_lines(2) + MORE + "\r\n") << "answer " << c.answer;
            EXPECT_EQ(line->input_flushes, 1) << "answer " << c.answer;
            EXPECT_EQ(line->output_flushes, 1) << "answer " << c.answer;
            EXPECT_TRUE(line->incoming.empty()) << "answer " << c.answer;
        }
        line->incoming.clear();
    }
}

// The line from SetUp is still in place, so an empty sent shows that local mode kept the file off
// the port.
TEST_F(DisplayFile, LocalModeShowsOnlyTheLocalScreen) {
    write_host_file("HELLO.ASC", "first\r\nsecond\r\n");
    local_mode = true;
    carrier_check = false;
    show_file("HELLO", false);
    EXPECT_EQ(line->sent, "");
    EXPECT_EQ(screen_row(1), "first");
    EXPECT_EQ(screen_row(2), "second");
}

// ESC [ 2;5H counts from 1, so four blanks stand before "hi" in row 2. attr_at counts from 0,
// hence 4, 1. ANSI yellow is PC colour 6, and bold adds 8, which gives 0x0E.
TEST_F(DisplayFile, AnsiScreenIsRenderedLocally) {
    write_host_file("ART.ANS", "\x1b[2;5H\x1b[1;33mhi");
    ansi_enabled = true;
    show_file("ART", false);
    EXPECT_EQ(screen_row(2), "    hi");
    EXPECT_EQ(crt::attr_at(4, 1), 0x0E);
}

// The -1 means that show_file came back without halting the program.
TEST_F(DisplayFile, CarrierGoneShowsNothing) {
    write_host_file("HELLO.ASC", "first\r\n");
    line->carrier = false;
    EXPECT_EQ(halt_code_of([] { show_file("HELLO", false); }), -1);
    EXPECT_EQ(line->sent, "");
}

// The carrier is looked at before each line: a caller who hangs up while a
// line goes out gets that line whole, and the display stops before the next.
TEST_F(DisplayFile, CarrierLostDuringALineStopsTheDisplayBeforeTheNext) {
    class DroppingLine : public CallerLine {
    public:
        void transmit_byte(PortRecord* p, uint8_t b) override {
            CallerLine::transmit_byte(p, b);
            // The count is taken after the byte is sent, so the carrier drops behind "on". The "e"
            // and the CR LF still have to follow.
            if (sent.size() == 2) carrier = false;
        }
    };
    // Assigning alone would build the new line before destroying the old one. The reset makes sure
    // that the two do not exist at the same time.
    line.reset();
    line = std::make_unique<DroppingLine>();
    write_host_file("HELLO.ASC", "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(halt_code_of([] { show_file("HELLO", false); }), -1) << "the display ends; the caller's waits end the call";
    EXPECT_EQ(line->sent, "one\r\n");
    EXPECT_EQ(screen_row(1), "one");
    EXPECT_EQ(screen_row(2), "");
}

// A driver with a block write gets each line (its end included) as one
// block, and is asked for the carrier twice a line, not for every byte.
TEST_F(DisplayFile, EachLineIsOneBlockAndTheCarrierIsAskedPerLine) {
    class BlockLine : public CallerLine {
    public:
        // Returning true with taken set to the full length reports the block as sent, so each call
        // leaves one entry in blocks.
        bool write_block(PortRecord*, const uint8_t* buffer, uint16_t length, uint16_t& taken) override {
            blocks.emplace_back(reinterpret_cast<const char*>(buffer), length);
            sent += blocks.back();
            taken = length;
            port_status = 0;
            return true;
        }
        uint8_t read_modem_status(PortRecord* p) override {
            ++carrier_looks;
            return CallerLine::read_modem_status(p);
        }
        std::vector<std::string> blocks;
        int carrier_looks = 0;
    };
    line.reset();
    auto owned = std::make_unique<BlockLine>();
    // The reference is taken before the move because line only knows the base class. Moving the
    // pointer does not move the object, so the reference stays valid.
    BlockLine& block_line = *owned;
    line = std::move(owned);
    write_host_file("ART.ANS", "\x1b[1;33mone\r\n\r\ntwo\x1b[0m\r\nthree");
    ansi_enabled = true;
    show_file("ART", false);
    // The empty line's CR LF opens the line after it, as the file's own bytes.
    EXPECT_EQ(block_line.blocks, (std::vector<std::string>{"\x1b[1;33mone\r\n", "\r\ntwo\x1b[0m\r\n", "three\r\n"}));
    // Three blocks with two looks each make 6, although the file holds four line ends' worth of
    // text.
    EXPECT_EQ(block_line.carrier_looks, 2 * 3);
}

// Lines longer than the pieces a line goes out in arrive whole and in order.
TEST_F(DisplayFile, ALongLineGoesOutWhole) {
    std::string text;
    // Neither 128 nor 4096 is a multiple of 26, so neighbouring pieces of such a size begin with
    // different letters and a swap would show.
    for (int i = 0; i < 10000; ++i) text += static_cast<char>('a' + i % 26);
    struct Case {
        // The first file opens with CR LF so that a CR lies in the first 4 KiB. Otherwise the file
        // would count as LF-lined, and the CR after the long text would be doubled.
        std::string file, sent;
    } cases[] = {{"\r\n" + text + "\r\nend\r\n", "\r\n" + text + "\r\nend\r\n"},
                 {text + "\nend\n", text + "\r\nend\r\n"},
                 {text, text + "\r\n"}};
    for (const Case& c : cases) {
        write_host_file("LONG.ASC", c.file);
        line->sent.clear();
        show_file("LONG", false);
        // Comparing inside EXPECT_TRUE keeps 10000 letters out of the failure message, which gives
        // the size and the last eight bytes instead.
        EXPECT_TRUE(line->sent == c.sent) << "sent " << line->sent.size() << " bytes, ending "
                                          << testing::PrintToString(line->sent.substr(line->sent.size() - 8));
    }
}

// While the caller sits at the More prompt another node rewrites part of
// the file past what the door's 128-byte buffer holds: what follows the
// answer is the file as it is now.
TEST_F(DisplayFile, AnotherNodesChangeDuringTheMorePromptShows) {
    write_host_file("NEWS.ASC", numbered_lines(60));   // 5 bytes a line, line n at 5 * (n - 1)
    std::string changed;
    for (int n = 31; n <= 40; ++n) changed += "N" + std::to_string(n) + "\r\n";
    const int64_t start = now_ms();
    // The answers arrive at four times the freshness limit and the write is made after one, so the
    // change falls into the wait at the first prompt.
    line->type_at(start + 4 * dos::READ_AHEAD_FRESH_MS, "  ");
    int writer = 0;
    // The hook needs its own number to remove itself, so writer is declared first and captured by
    // reference. Removing it before the fork makes the write happen once.
    writer = add_idle_hook([&] {
        if (now_ms() < start + dos::READ_AHEAD_FRESH_MS) return;
        remove_idle_hook(writer);
        // A separate process stands in for the other node. It leaves through _exit, so the test's
        // own cleanup does not run twice, and the parent waits for it, so the write is complete
        // before the display goes on.
        const pid_t child = fork();
        if (child == 0) {
            Machine node;
            uint16_t h = 0, written = 0;
            uint32_t pos = 0;
            const bool ok = dos::open("NEWS.ASC", dos::ACCESS_WRITE | dos::SHARE_DENY_NONE, h) == 0 &&
                            dos::seek(h, 5 * 30, dos::SEEK_FROM_START, pos) == 0 &&
                            dos::write(h, changed.data(), static_cast<uint16_t>(changed.size()), written) == 0 &&
                            dos::close(h) == 0;
            _exit(ok ? 0 : 1);
        }
        int status = 1;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    });
    show_file("NEWS", true);
    const std::string all = numbered_lines(60);
    const std::string shown = all.substr(0, 150) + changed + all.substr(200);
    EXPECT_EQ(line->sent, shown.substr(0, 5 * 23) + MORE + BACK + shown.substr(5 * 23, 5 * 23) + MORE + BACK +
                              shown.substr(5 * 46));
}

TEST_F(DisplayFile, LockedFileShowsNothing) {
    write_host_file("BUSY.ASC", "busy\r\n");
    uint16_t handle = 0;
    ASSERT_EQ(dos::open("BUSY.ASC", dos::ACCESS_READ_WRITE | dos::SHARE_DENY_ALL, handle), 0);
    show_file("BUSY", false);
    EXPECT_EQ(dos::close(handle), 0);
    EXPECT_EQ(line->sent, "");
    // The same call succeeds once the handle is closed, which shows that the lock alone kept the
    // file back.
    show_file("BUSY", false);
    EXPECT_EQ(line->sent, "busy\r\n");
}

// file_mode must read the same after the call, or a later open that relies on it would get a
// different share mode.
TEST_F(DisplayFile, KeepsTheDoorsShareMode) {
    write_host_file("HELLO.ASC", "first\r\n");
    file_mode = dos::ACCESS_READ_WRITE | dos::SHARE_DENY_WRITE;
    show_file("HELLO", false);
    EXPECT_EQ(file_mode, dos::ACCESS_READ_WRITE | dos::SHARE_DENY_WRITE);
    EXPECT_EQ(line->sent, "first\r\n");
}

TEST_F(DisplayFile, Utf8CallerGetsTheArtAsCharacters) {
    // A box in colour, a CP437 glyph below 20h and a line end as the file has it.
    write_host_file("BOX.ANS", "\x1b[1;33m\xDA\xC4\xBF\x1b[0m\r\n\xC0\x10\xD9\r\n");
    ansi_enabled = true;
    // Glyphs become three UTF-8 bytes each, such as DAh to E2 94 8C and 10h to E2 96 BA, while
    // ESC, CR and LF stay control bytes. The local screen still holds the CP437 bytes.
    caller_charset = CallerCharset::UTF8;
    show_file("BOX", false);
    EXPECT_EQ(line->sent, "\x1b[1;33m\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90\x1b[0m\r\n"
                          "\xE2\x94\x94\xE2\x96\xBA\xE2\x94\x98\r\n");
    EXPECT_EQ(screen_row(1), "\xDA\xC4\xBF");
    EXPECT_EQ(screen_row(2), "\xC0\x10\xD9");
}

}  // namespace
