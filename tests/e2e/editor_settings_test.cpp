// The settings editor in the built door: keys from the local keyboard
// (VEXLOR_KEYBOARD), the final screen (VEXLOR_SCREEN_DUMP), and the bytes the
// door left in the drop file and NODE.CFG.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include <sys/stat.h>

#include "call/protocol_file.h"
#include "e2e/door_runner.h"
#include "machine/core/machine.h"
#include "machine/dos/dos.h"
#include "machine/video/screen_dump.h"
#include "support/other_node.h"

using namespace door_e2e;

namespace {

// Keys as a terminal sends them. An Esc followed by a plain key would read as
// Alt with that key, so a lone Esc inside a run is followed by an arrow.
const std::string UP = "\x1b[A", DOWN = "\x1b[B", RIGHT = "\x1b[C", LEFT = "\x1b[D";
const std::string ENTER = "\r", ESC = "\x1b", BACKSPACE = "\x7f";

// One NODE.CFG record. Record n starts at n * NODE_SIZE, so the status byte of node 3 (offset 321
// in its record) is at 3 * 346 + 321 = 1359.
constexpr std::size_t NODE_SIZE = 346;

// Drop-file offsets of the fields the editor changes.
enum : std::size_t {
    // A string field's offset is that of its length byte, with the text after it. The screen
    // length and computer type are two-byte words, read with word_at; the hidden flag, its copy,
    // the language and the protocol are compared as single bytes.
    AT_USER_NAME = 0, AT_LOCATION = 31, AT_PASSWORD = 62, AT_SCREEN_LENGTH = 1157, AT_COMPUTER_TYPE = 1159,
    AT_HIDDEN = 1183, AT_HIDDEN_COPY = 1288, AT_LANGUAGE = 1437, AT_PASSWORD_DATE = 1439, AT_PROTOCOL = 1280,
};

// Reads a string stored as a length byte and its text. The cast keeps a length above 127 from
// turning negative and then into a huge count. The offset must lie inside bytes, so a test that
// reads an empty or cut-off file has no valid answer here.
std::string string_at(const std::string& bytes, std::size_t off) {
    return bytes.substr(off + 1, static_cast<uint8_t>(bytes[off]));
}
// Low byte first: the bytes 0x34 0x12 give 0x1234. Without the casts a byte of 0x80 or more would
// be sign-extended and spoil the other half.
unsigned word_at(const std::string& bytes, std::size_t off) {
    return static_cast<uint8_t>(bytes[off]) | (static_cast<uint8_t>(bytes[off + 1]) << 8);
}
std::string image(const CallerRecord& c) { return std::string(reinterpret_cast<const char*>(c.data()), CallerRecord::size); }

// The local date as day-month-year, the form the door stores with a new password. tm_mon counts
// from 0 and tm_year from 1900, hence the + 1 and the % 100: a tm_year of 126 prints as 26.
std::string today() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
    return buf;
}

// A node record whose strings have no bytes after their lengths, so it comes back byte for byte.
std::string node_record(int i) {
    std::string r(NODE_SIZE, '\0');
    // Writes the length byte, then overwrites as many bytes as the text has, so the record keeps
    // its size. Nothing checks the field's width; a text that is too long would run into the next
    // field.
    auto put = [&](std::size_t off, const std::string& s) {
        r[off] = static_cast<char>(s.size());
        r.replace(off + 1, s.size(), s);
    };
    put(0, "Caller " + std::to_string(i));
    put(31, "Town " + std::to_string(i));
    r[62] = static_cast<char>(i);
    r[63] = 1;
    put(64, "Reading mail in conference " + std::to_string(i));
    // The bytes on both sides of the status byte differ from record to record, so an update that
    // spills over or lands in the wrong record shows up in a comparison.
    r[320] = static_cast<char>(0x40 + i);
    r[321] = 5;
    r[322] = static_cast<char>(0x80 + i);
    put(323, "Node " + std::to_string(i));
    r[344] = static_cast<char>(i * 3);
    // A non-zero last byte, so a record written back one byte short would be noticed.
    r[345] = static_cast<char>(0xEE);
    return r;
}
std::string node_file(int count) {
    std::string f;
    for (int i = 0; i < count; ++i) f += node_record(i);
    return f;
}

// Each slot has a colour of its own, so one attribute read from the screen tells which slot drew
// the cell: 0x1F a value, 0x08 a disabled one, 0x4E the highlight.
const char* const INI =
    "NUMBERS=@X0B\nLABELS=@X03\nVALUES=@X1F\nBRACKETS=@X09\nHIGHLIGHT=@X4E\nTITLE=@X1E\nHELP=@X02\n"
    "DISABLED=@X08\n;\n;\nFILL=250\n";

// A test changes caller, host and node first, then calls run(), which writes them out and starts
// the door. Afterwards screen and drop() hold the results. The caller member itself keeps the
// values from before the run.
class EditorBinary : public ::testing::Test {
protected:
    void SetUp() override {
        caller = sample_caller();
        caller.set_user_name("Night Owl");
        caller.set_location("Harbour Town");
        caller.set_password("SECRET");
        caller.set_mailscan_style(true);
        host = sample_host();
        host.set_computer_type_name(3, "Commodore 64");
        home.write("KORVEN.INI", INI);
        ProtocolRecord p;
        p.set_protocol_name(1, "Zmodem");
        p.set_protocol_name(2, "Ymodem");
        home.write("PROTOCOL.CFG", std::string(reinterpret_cast<const char*>(p.data()), ProtocolRecord::size));
        // Lets this test process open files in the home under DOS names, as the locked-file test
        // does with C:\NODE.CFG.
        dos::set_drive('C', home.dir());
    }

    // Writes the host files, runs the door with the keys (ending with a lone Esc).
    RunResult run(const std::string& keys, std::vector<std::string> args = {}, int want_exit_code = 0) {
        // Both files are written anew for each run, so a loop of cases starts from the members and
        // not from what the previous door left. NODE.CFG is not touched here; a test that needs it
        // writes it first.
        home.write_caller(caller, node);
        home.write_host(host, node);
        RunOptions o;
        o.env["MORVANEHOME"] = home.morvanehome();
        o.cwd = home.dir();
        o.args = args;
        // Node 0 is started without the switch, which also covers the door's default.
        if (node != 0) o.args.push_back("-N" + std::to_string(node));
        o.keys = keys;
        o.screen_dump = true;
        RunResult r = run_door(o);
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. The test goes on after a failure here.
        EXPECT_EQ(r.exit_code, want_exit_code) << r.out << r.err;
        EXPECT_FALSE(r.timed_out);
        EXPECT_TRUE(parse_screen_dump(r.screen_dump, screen)) << "no screen dump";
        return r;
    }
    std::string drop() const { return home.read(FixtureHome::drop_name(node)); }
    // Text of screen row y (1-based) from column x, n characters (ASCII rows).
    std::string at(int x, int y, int n) const {
        // The row is padded first, since substr throws when the start lies past the end. at(30, 3,
        // 10) takes row index 2, makes it at least 39 characters long and returns those from index
        // 29 on.
        std::string row = screen.row(static_cast<std::size_t>(y - 1));
        row.resize(std::max<std::size_t>(row.size(), static_cast<std::size_t>(x - 1 + n)), ' ');
        return row.substr(static_cast<std::size_t>(x - 1), static_cast<std::size_t>(n));
    }
    uint8_t attr(int x, int y) const {
        return screen.attribute(static_cast<std::size_t>(x - 1), static_cast<std::size_t>(y - 1));
    }
    // Item n is on row n + 2, and "[" in column 4 marks the highlighted label. Gives 0 when no
    // item is marked and -1 when several are, so both fail a comparison with an item number.
    int highlighted_item() const {
        int found = 0;
        for (int item = 1; item <= 14; ++item)
            if (at(4, item + 2, 1) == "[") found = found ? -1 : item;
        return found;
    }

    Machine machine;   // for another node's dos::open
    FixtureHome home;
    CallerRecord caller;
    HostConfig host;
    // Selects the drop file and host file names as well as the -N switch, so it must be set before
    // run().
    int node = 0;
    // Filled by run(); at(), attr() and highlighted_item() read the screen of the latest run.
    ScreenDump screen;
};

TEST_F(EditorBinary, ScreenOnAFreshStart) {
    const CallerRecord before = caller;
    run(ESC);
    const std::string title = " Korven v1.1 for Mv/R v1.30+   Copyright (c) 2026 the Korven developers ";
    EXPECT_EQ(at(1, 1, static_cast<int>(title.size())), title);
    EXPECT_EQ(attr(2, 1), 0x1E);
    EXPECT_EQ(at(1, 3, 21), " 1 [Your Name/Handle]");
    EXPECT_EQ(at(30, 3, 10), "Night Owl ");
    EXPECT_EQ(at(30, 6, 7), "?????? ") << "one ? for each character of the password";
    EXPECT_EQ(at(30, 8, 6), "Amiga ");
    EXPECT_EQ(at(30, 14, 8), "English ");
    EXPECT_EQ(at(30, 15, 7), "Zmodem ");
    EXPECT_EQ(at(5, 18, 15), "Enter an option");
    EXPECT_EQ(at(30, 18, 2), "__");
    // row() counts from 0, so this is screen row 20.
    EXPECT_NE(screen.row(19).find("ESC to Quit!!"), std::string::npos);
    EXPECT_EQ(drop().substr(0, CallerRecord::size), image(before)) << "nothing changed: the record goes back as it was";
}

TEST_F(EditorBinary, ItemNumbersFromDigits) {
    struct Case {
        std::string keys;
        int item;
        const char* field;
    };
    // A 1 may be item 1 or the start of 10 to 14, so it stays in the field until a second key
    // settles it. "12" completes item 12 and empties the field; in "15" the 5 fits no item,
    // leaving item 1 with its 1 pending. Up drops the pending digit and wraps from 1 to 14, and
    // Backspace drops it without moving. 0 selects nothing.
    const Case cases[] = {
        {"12", 12, "__"},
        {"15", 1, "1_"},
        {"1" + UP, 14, "__"},
        {"0", 1, "__"},
        {"7" + DOWN + DOWN, 9, "__"},
        {"1\x7f", 1, "__"},
    };
    for (const Case& c : cases) {
        run(c.keys + ESC);
        EXPECT_EQ(highlighted_item(), c.item) << c.keys;
        EXPECT_EQ(at(30, 18, 2), c.field) << c.keys;
    }
}

TEST_F(EditorBinary, PendingOneSurvivesEnterAndEscInTheInput) {
    // Enter opens the input of item 1 while the 1 is pending, and Esc abandons the typed name.
    // Right keeps Esc from joining the next key and does not clear the digit, so the 3 makes 13.
    run("1" + ENTER + "New name" + ESC + RIGHT + "3" + ESC);
    EXPECT_EQ(highlighted_item(), 13);
    EXPECT_EQ(string_at(drop(), AT_USER_NAME), "Night Owl");
    EXPECT_EQ(at(30, 3, 10), "Night Owl ");
}

TEST_F(EditorBinary, GuardAgainstTheSecurityLevel) {
    // The input opens with the old text in it, so nine backspaces remove "Night Owl" before the
    // new name is typed. The same keys serve both runs; with the item locked they must change
    // nothing.
    const std::string keys = "1" + ENTER + std::string(9, '\x7f') + "Lark" + ENTER + ESC;
    caller.set_security_level(20);
    host.set_min_security_name(21);
    run(keys);
    EXPECT_EQ(at(30, 3, 9), "Disabled ");
    EXPECT_EQ(attr(30, 3), 0x08);
    EXPECT_EQ(string_at(drop(), AT_USER_NAME), "Night Owl");

    // A level equal to the minimum is enough: 20 against 21 locks the item, 20 against 20 opens
    // it.
    host.set_min_security_name(20);
    run(keys);
    EXPECT_EQ(string_at(drop(), AT_USER_NAME), "Lark");
    EXPECT_EQ(at(29, 3, 6), " Lark ");
}

TEST_F(EditorBinary, EscInsideTheInputKeepsTheOldValue) {
    // Down separates the two Escs and also moves on to item 3, which shows that the first Esc
    // closed the input and not the editor.
    run("2" + ENTER + "XYZ" + ESC + DOWN + ESC);
    EXPECT_EQ(string_at(drop(), AT_LOCATION), "Harbour Town");
    // A blank, the 12 characters of the old value and 19 blanks make 32 columns: the whole input
    // field with one cell on each side. Fill characters left behind by the input would show here.
    EXPECT_EQ(at(29, 4, 32), " Harbour Town" + std::string(19, ' '));
    EXPECT_EQ(screen.row(3).find("XYZ"), std::string::npos);
    EXPECT_EQ(highlighted_item(), 3);
}

TEST_F(EditorBinary, PasswordRowAndDate) {
    caller.set_password_date("01-01-20");
    // Taken before the run and compared along with the date after it, so a run across midnight
    // still passes.
    const std::string before_day = today();
    run("4" + ENTER + std::string(6, '\x7f') + "lantern" + ENTER + ESC);
    const std::string d = drop();
    EXPECT_EQ(string_at(d, AT_PASSWORD), "lantern");
    const std::string date = string_at(d, AT_PASSWORD_DATE);
    EXPECT_TRUE(date == before_day || date == today()) << date;
    // Seven question marks for the seven letters of the new password, though the old one had six.
    EXPECT_EQ(at(29, 6, 18), " ???????" + std::string(10, ' '));
}

// A shorter text leaves nothing of the longer one in the drop file.
TEST_F(EditorBinary, AShorterPasswordLeavesNothingOfTheOldOne) {
    caller.set_password("TopSecret99");
    // Eleven backspaces clear "TopSecret99". The thirty for the location are more than its 12
    // characters, and the surplus must do no harm.
    run("4" + ENTER + std::string(11, '\x7f') + "abc" + ENTER + "2" + ENTER + std::string(30, '\x7f') + "Bay" + ENTER + ESC);
    const std::string d = drop();
    // Length, three letters and 12 zeros make 16 bytes. The literal is split because a, b and c
    // are hex digits and would otherwise be read as part of the \x03 escape.
    EXPECT_EQ(d.substr(AT_PASSWORD, 16), std::string("\x03" "abc") + std::string(12, '\0'));
    EXPECT_EQ(d.substr(AT_LOCATION, 31), std::string("\x03" "Bay") + std::string(27, '\0'));
}

TEST_F(EditorBinary, ComputerTypesWrapAtTheEmptyEntry) {
    // Named, but behind an unnamed entry 4. The list ends at the first empty name, so Left from 0
    // must give 3 and not 5.
    host.set_computer_type_name(5, "Never reached");
    struct Case {
        uint16_t from;
        std::string key;
        unsigned to;
        const char* shown;
    };
    // Type 25 is outside the named list; Enter brings it back to entry 0.
    for (const Case& c : {Case{3, RIGHT, 0, "IBM PC         "}, Case{0, LEFT, 3, "Commodore 64   "},
                          Case{25, ENTER, 0, "IBM PC         "}}) {
        caller.set_computer_type(c.from);
        run("6" + c.key + ESC);
        EXPECT_EQ(word_at(drop(), AT_COMPUTER_TYPE), c.to) << c.from;
        // Sixteen columns are compared, so the remains of a longer name under a shorter one would
        // fail.
        EXPECT_EQ(at(30, 8, 16), std::string(c.shown) + " ") << c.from;
    }
}

TEST_F(EditorBinary, ScreenLengthWrapsAndKeepsOutOfRangeValues) {
    struct Case {
        uint16_t from;
        std::string key;
        unsigned to;
    };
    // The range is 1 to 50 and wraps at both ends. Outside it a value is not pulled in at once: 0
    // stays on Left and becomes 1 on Enter, while 60 stays on Right and counts down to 59 on Left.
    for (const Case& c : {Case{50, RIGHT, 1}, Case{1, LEFT, 50}, Case{0, LEFT, 0}, Case{0, ENTER, 1},
                          Case{60, RIGHT, 60}, Case{60, LEFT, 59}}) {
        caller.set_screen_length(c.from);
        run("5" + c.key + ESC);
        EXPECT_EQ(word_at(drop(), AT_SCREEN_LENGTH), c.to) << c.from;
        char shown[8];
        std::snprintf(shown, sizeof shown, "%2u ", c.to);
        EXPECT_EQ(at(30, 7, 3), shown) << c.from;
    }
}

TEST_F(EditorBinary, HiddenOnNodeThreeKeepsTheOtherBytes) {
    node = 3;
    const std::string before = node_file(10);
    home.write("NODE.CFG", before);
    run("10" + ENTER + ESC);
    const std::string after = home.read("NODE.CFG");
    std::string want = before;
    // Status 8 stands for a hidden caller and 5 for a visible one. This one byte is the whole
    // permitted difference between the two files.
    want[3 * NODE_SIZE + 321] = 8;
    EXPECT_EQ(after, want);
    EXPECT_EQ(drop()[AT_HIDDEN], 1);
    EXPECT_EQ(drop()[AT_HIDDEN_COPY], 1);
}

TEST_F(EditorBinary, HiddenToggledTwiceStillRewritesTheNodeFile) {
    home.write("NODE.CFG", node_file(4));
    // Enter hides the caller and Right shows them again, so the flag ends where it began. The
    // growth from four records to ten is the proof that the file was written all the same.
    run("10" + ENTER + RIGHT + ESC);
    const std::string after = home.read("NODE.CFG");
    ASSERT_EQ(after.size(), 10 * NODE_SIZE);
    EXPECT_EQ(after[321], 5);
    EXPECT_EQ(drop()[AT_HIDDEN], 0);
    EXPECT_EQ(drop()[AT_HIDDEN_COPY], 0);
}

// However long the home's path, every host file in it is found: a home that
// leaves no room for a file name within the DOS limit gets a drive of its
// own. The values of known length are relative (to the door's folder, which
// holds KORVEN.INI); the last is the whole host path of the longest.
TEST_F(EditorBinary, ALongHomePathFindsEveryHostFile) {
    std::vector<std::string> values;
    for (std::size_t length : {66u, 67u, 68u, 150u, 300u}) {
        std::string folder;
        while (folder.size() < length) {
            // The characters still needed, less the slash before the next part. Parts are cut at
            // 100 to stay within the file system's limit for one name: a length of 150 becomes
            // 100, a slash and 49.
            const std::size_t room = length - folder.size() - (folder.empty() ? 0 : 1);
            folder += (folder.empty() ? "" : "/") + std::string(std::max<std::size_t>(1, std::min<std::size_t>(room, 100)), 'h');
        }
        values.push_back(folder);
    }
    values.push_back(home.path(values.back()));
    for (const std::string& value : values) {
        SCOPED_TRACE(value.size());
        const std::string folder = value[0] == '/' ? value : home.path(value);
        std::filesystem::create_directories(folder);
        // run() writes into the home itself, so these files are placed by hand in the folder under
        // test.
        auto put = [&](const std::string& name, const std::string& bytes) { write_file(folder + "/" + name, bytes); };
        put("MVRDOOR.DA0", std::string(reinterpret_cast<const char*>(caller.data()), CallerRecord::size));
        put("MORVANE.CF0", std::string(reinterpret_cast<const char*>(host.data()), HostConfig::size));
        put("PROTOCOL.CFG", home.read("PROTOCOL.CFG"));
        put("NODE.CFG", node_file(10));
        // The second pass, with a trailing backslash, works on the files the first one left. The
        // first therefore turns hidden on (1, status 8) and the second turns it off again (0,
        // status 5).
        for (const bool trailing : {false, true}) {
            RunOptions o;
            o.env["MORVANEHOME"] = value + (trailing ? "\\" : "");
            o.cwd = home.dir();
            o.keys = "10" + ENTER + ESC;
            o.screen_dump = true;
            RunResult r = run_door(o);
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(r.screen_contains("Zmodem")) << "the protocol names";
            const std::string drop = read_file(folder + "/MVRDOOR.DA0");
            ASSERT_EQ(drop.size(), CallerRecord::size);
            EXPECT_EQ(drop[AT_HIDDEN], trailing ? 0 : 1) << "written back";
            EXPECT_EQ(read_file(folder + "/NODE.CFG")[321], trailing ? 5 : 8) << "the node marked";
        }
    }
}

TEST_F(EditorBinary, ShortNodeFileGrowsToTen) {
    struct Case {
        int node;
        bool status_set;
    };
    // Node 2 has a record among the four and gets its status set. Node 7 lies past the old end:
    // the file still grows to ten records, but the new ones stay all zero, its own included.
    for (const Case c : {Case{2, true}, Case{7, false}}) {
        node = c.node;
        // Written again for each case, because the door before it has already grown the file.
        home.write("NODE.CFG", node_file(4));
        run("10" + ENTER + ESC);
        const std::string after = home.read("NODE.CFG");
        ASSERT_EQ(after.size(), 10 * NODE_SIZE) << c.node;
        for (int i = 0; i < 10; ++i) {
            std::string want = i < 4 ? node_record(i) : std::string(NODE_SIZE, '\0');
            if (c.status_set && i == c.node) want[321] = 8;
            EXPECT_EQ(after.substr(static_cast<std::size_t>(i) * NODE_SIZE, NODE_SIZE), want)
                << "node " << c.node << ", record " << i;
        }
    }
}

TEST_F(EditorBinary, LockedNodeFileIsLeftAsItWasAndSaysSo) {
    const std::string before = node_file(4);
    home.write("NODE.CFG", before);
    // Holds the file open with all sharing denied until the end of the test, so the door can't
    // open it during its exit.
    OtherNode other("C:\\NODE.CFG", dos::ACCESS_READ_WRITE | dos::SHARE_DENY_ALL);
    ASSERT_TRUE(other.holding());
    // The call ends normally, yet the failed write must raise the exit code from 0 to 4.
    RunResult r = run("10" + ENTER + ESC, {}, 4);
    EXPECT_EQ(home.read("NODE.CFG"), before);
    EXPECT_EQ(drop()[AT_HIDDEN], 1) << "the caller's change still reaches the drop file";
    EXPECT_EQ(r.err, "korven: Could not write " + home.door_name("NODE.CFG") +
                         " (error 32) while ending with exit code 0; exiting with error level 4.\n");
}

TEST_F(EditorBinary, ADropFileMadeReadOnlyIsNotWrittenAndSaysSo) {
    // The BBS (or a sysop) made the drop file read-only while the caller was on.
    home.write_caller(caller, node);
    home.write_host(host, node);
    RunOptions o;
    o.env["MORVANEHOME"] = home.morvanehome();
    o.cwd = home.dir();
    o.keys = "";
    // Started directly and not through run(), because the file's mode has to change while the door
    // is running.
    DoorProcess door(o);
    // By the time the door waits for a key it has done its start-up; an earlier chmod could be met
    // while the files are still being loaded.
    ASSERT_TRUE(waits_for_a_key(door.pid(), 10000));
    ASSERT_EQ(chmod(home.path(FixtureHome::drop_name(node)).c_str(), 0444), 0);
    // Changes a setting, so the record in memory differs from the one on disk and an unchanged
    // file really means that no write took place.
    door.send_keys("7" + ENTER + ESC);
    RunResult r = door.wait();
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
    EXPECT_EQ(drop(), image(caller)) << "nothing was written";
    EXPECT_EQ(r.err, "korven: Could not write " + home.door_name(FixtureHome::drop_name(node)) +
                         " (error 5: File access denied) while ending with exit code 0; exiting with error level 4.\n");
}

TEST_F(EditorBinary, LanguageFileForms) {
    // Texts go by the position of their line, with or without a key: "Where From" has none and is
    // still label 2, and PHONE= serves as label 3. The file stops after the style names, so the
    // texts that would follow are absent.
    home.write("KORVEN.L01",
               "[Mixed]\n1=Handle\nWhere From\nPHONE=Telephone\n4=Secret\n5=Lines\n6=Machine\n7=Clears\n8=Colours\n"
               "9=Lists\n10=Invisible\n11=Scan\n12=Tongue\n13=Transfer\n14=Tagline\nOFF=Locked\nJa\nNEIN=Nein\n"
               "S1=Classic\nS2=Threaded\n");
    host.set_min_security_hidden(255);
    run(ESC);
    EXPECT_EQ(at(4, 3, 8), "[Handle]");
    EXPECT_EQ(at(4, 4, 12), " Where From ");
    EXPECT_EQ(at(4, 5, 11), " Telephone ");
    EXPECT_EQ(at(30, 12, 7), "Locked ");
    // The answer in force is shown in capitals and the other in small letters, whatever the case
    // in the file: item 7 is off here and item 8 on.
    EXPECT_EQ(at(30, 9, 8), "ja/NEIN ");
    EXPECT_EQ(at(30, 10, 8), "JA/nein ");
    EXPECT_EQ(at(30, 13, 8), "Classic ");
    // Forty cells from column 30 end at column 69, so column 70 must already have another colour.
    EXPECT_EQ(attr(69, 13), 0x1F) << "the style label is padded to 40 in the value colour";
    EXPECT_NE(attr(70, 13), 0x1F);
    EXPECT_EQ(at(5, 18, 15), std::string(15, ' ')) << "the missing prompt line gives an empty prompt";
}

TEST_F(EditorBinary, BuiltInStyleLabelsAreNotPadded) {
    run(ESC);
    EXPECT_EQ(at(30, 13, 13), "Original mv/r");
    // The label's 13 characters fill columns 30 to 42, and the value colour stops right there.
    EXPECT_EQ(attr(42, 13), 0x1F);
    EXPECT_NE(attr(43, 13), 0x1F);
}

TEST_F(EditorBinary, LowerCaseIniColourCodes) {
    home.write("KORVEN.INI",
               "numbers=@x0b\nlabels=@x03\nvalues=@x1f\nbrackets=@x09\nhighlight=@x4e\ntitle=@x1e\nhelp=@x02\n"
               "disabled=@x08\n");
    run(ESC);
    EXPECT_EQ(attr(2, 1), 0x1E);
    EXPECT_EQ(attr(5, 3), 0x4E);
    EXPECT_EQ(attr(30, 3), 0x1F);
}

// Two languages and two protocols are named: Left from a stored value above
// them counts down by one; Right gives the first.
TEST_F(EditorBinary, LeftFromAboveTheNamedChoicesCountsDown) {
    struct Case {
        std::size_t at;
        const char* item;
        uint8_t from;
        std::string key;
        uint8_t to;
    };
    for (const Case& c : {Case{AT_LANGUAGE, "12", 5, LEFT, 4}, Case{AT_LANGUAGE, "12", 3, LEFT, 2},
                          Case{AT_LANGUAGE, "12", 5, RIGHT, 1}, Case{AT_PROTOCOL, "13", 7, LEFT, 6},
                          Case{AT_PROTOCOL, "13", 7, RIGHT, 1}}) {
        // Only the field under test gets the odd value; the other stays at 1, a named choice.
        caller.set_language(c.at == AT_LANGUAGE ? c.from : 1);
        caller.set_protocol_number(c.at == AT_PROTOCOL ? c.from : 1);
        run(c.item + c.key + ESC);
        EXPECT_EQ(static_cast<uint8_t>(drop()[c.at]), c.to) << "item " << c.item << " from " << int(c.from);
    }
}

TEST_F(EditorBinary, LanguageTenReadsItsOwnFile) {
    // A decoy: cut to a three-letter DOS extension, L010 would become L01 and bring up this text
    // instead.
    home.write("KORVEN.L01", "[One]\n1=From file one\n");
    home.write("KORVEN.L010", "[Ten]\n1=From file ten\n");
    for (int k = 3; k <= 10; ++k) host.set_language_name(k, "Language " + std::to_string(k));
    caller.set_language(10);
    // Right changes the stored language to 1, but the screen keeps the texts loaded at the start,
    // so the label still comes from file ten.
    run("12" + RIGHT + ESC);
    EXPECT_EQ(at(5, 3, 13), "From file ten");
    EXPECT_EQ(static_cast<uint8_t>(drop()[AT_LANGUAGE]), 1) << "Right from the last language gives the first";
}

TEST_F(EditorBinary, RefusalsWithoutIniOrDropFile) {
    home.write_caller(caller);
    home.write_host(host);
    std::remove(home.path("KORVEN.INI").c_str());
    RunOptions o;
    o.env["MORVANEHOME"] = home.morvanehome();
    o.cwd = home.dir();
    o.screen_dump = true;
    RunResult r = run_door(o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.screen_contains("KORVEN v1.1 for Mv/R v1.3+"));
    EXPECT_TRUE(r.screen_contains("KORVEN.INI not found!"));

    std::remove(home.path("MVRDOOR.DA0").c_str());
    // The colour file is put back so that the missing drop file is the sole reason for the second
    // refusal. Both refusals end with exit code 0.
    home.write("KORVEN.INI", INI);
    r = run_door(o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.screen_contains("No dropfile!"));
    EXPECT_FALSE(home.exists("MVRDOOR.DA0")) << "nothing is written back";
}

}  // namespace
