/*
 * Checks how @NAME@ macros in a string are replaced by values of the caller, the host, the clock
 * and two files. The fixture fills the global records and writes the counter file into the
 * emulated C: drive; expand() then copies the text into a PString, expands it in place and returns
 * it. Other tests alter one record or file and expand again. Failure cases matter as much as the
 * values: a macro that cannot be resolved stays in the text and ends the expansion there.
 */
#include "terminal/macros.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "call/door_state.h"
#include "call/records.h"
#include "machine/dos/dos.h"
#include "machine/dos/files.h"
#include "machine/video/crt.h"
#include "serial/kit_state.h"
#include "support/machine_fixture.h"
#include "terminal/local_screen.h"
#include "terminal/screen_helpers.h"

namespace {

std::string record_bytes(const uint8_t* data, std::size_t n) { return std::string(reinterpret_cast<const char*>(data), n); }

// Gives the fields values that differ from one another, so that a macro reading the wrong field
// shows up. Some also test a field's range: 65535 must not come out negative, and -1 and -5 must
// keep their sign.
class Macros : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        reset_kit_state();
        crt::text_mode(crt::MODE_CO80);
        local_screen_init();
        // The folder in which the expansion looks for the counter and conference files; it has to
        // match where the fixture writes them.
        home_dir = "C:\\";
        local_mode = true;
        carrier_check = false;
        caller.set_user_name("Alice Smith");
        caller.set_location("Oslo, Norway");
        caller.set_phone_number("555-0100");
        caller.set_last_time("09:15");
        caller.set_last_date("03-13-26");
        caller.set_security_level(110);
        caller.set_last_conference(3);
        caller.set_messages_posted(42);
        caller.set_messages_read(65535);
        caller.set_upload_count(7);
        caller.set_download_count(9);
        caller.set_ratio(5);
        caller.set_ratio_type(1);
        caller.set_computer_type(2);
        caller.set_time_per_day(90);
        caller.set_top_upload_cps(1600);
        caller.set_top_download_cps(3200);
        caller.set_download_bytes_per_day(-1);
        caller.set_upload_bytes(123456789);
        caller.set_download_bytes(2000000000);
        caller.set_call_count(300);
        caller.set_time_left(-5);
        caller.set_node_on_host(2);
        caller.set_baud_rate(38400);
        caller.set_conference(0);
        host.set_board_name("Fjord BBS");
        host.set_sysop_name("Sys Op");
        host.set_bbs_location("Bergen");
        host.set_computer_type_name(0, "IBM PC");
        host.set_computer_type_name(2, "Amiga");
        write_counters(123456, 17);
    }
    void TearDown() override {
        reset_kit_state();
        MachineTest::TearDown();
    }
    // Replaces the whole counter file with one record, so tests can change the counts between two
    // expansions.
    void write_counters(int32_t total, uint16_t today) {
        BbsCounters c;
        c.set_total_calls(total);
        c.set_calls_today(today);
        write_host_file("BBS.DAT", record_bytes(c.data(), c.size));
    }
    // Writes three records back to back; a conference is found by its position in the file.
    void write_conferences() {
        std::string bytes;
        for (const char* name : {"Main", "Second", "Third"}) {
            ConferenceRecord r;
            r.set_conference_name(name);
            bytes += record_bytes(r.data(), r.size);
        }
        write_host_file("CONFER.CFG", bytes);
    }
    static std::string expand(const std::string& s) {
        PString t(s);
        expand_macros(t);
        return t.str();
    }
};

struct Case {
    const char* in;
    const char* out;
};

// @DATE@ and @TIME@ expect fixed text and therefore rely on the machine's emulated clock.
// @COMPUTERTYPE@ uses the caller's number as a zero-based index: type 2 is the name stored in slot
// 2. @MOREOFF@ and @MOREON@ leave no text behind.
TEST_F(Macros, EveryMacroOfTheTable) {
    const Case cases[] = {
        {"@USERNAME@", "Alice Smith"},
        {"@LOCATION@", "Oslo, Norway"},
        {"@BOARDNAME@", "Fjord BBS"},
        {"@SYSOP@", "Sys Op"},
        {"@BBSLOCATION@", "Bergen"},
        {"@KITVERSION@", "2.66"},
        {"@SECLEVELS@", "110"},
        {"@PHONENR@", "555-0100"},
        {"@LASTTIME@", "09:15"},
        {"@LASTDATE@", "03-13-26"},
        {"@LASTCONF@", "3"},
        {"@MPOSTED@", "42"},
        {"@MRECIVED@", "65535"},
        {"@UPS@", "7"},
        {"@DOWNS@", "9"},
        {"@RATIO@", "5"},
        {"@RATIOTYPE@", "files only"},
        {"@COMPUTERTYPE@", "Amiga"},
        {"@TIMEDAY@", "90"},
        {"@TOPUPCPS@", "1600"},
        {"@TOPDOWNCPS@", "3200"},
        {"@DOWNBDAY@", "-1"},
        {"@UPK@", "123456789"},
        {"@DOWNK@", "2000000000"},
        {"@CALLS@", "300"},
        {"@TIMELEFT@", "-5"},
        {"@DATE@", "Sat 2026-03-14"},
        {"@TIME@", "10:00:00"},
        {"@NODENR@", "2"},
        {"@TOTALSCALLS@", "123456"},
        {"@TODAYCALLS@", "17"},
        {"@BAUD@", "Local"},
        {"@MOREOFF@Text", "Text"},
        {"@MOREON@Text", "Text"},
    };
    for (const Case& c : cases) EXPECT_EQ(expand(c.in), c.out) << c.in;
}

TEST_F(Macros, NamesInAnyCase) {
    EXPECT_EQ(expand("Hi @username@!"), "Hi Alice Smith!");
    EXPECT_EQ(expand("Hi @UserName@!"), "Hi Alice Smith!");
}

TEST_F(Macros, BaudOutsideLocalMode) {
    local_mode = false;
    EXPECT_EQ(expand("@BAUD@"), "38400");
}

// Numbers from 4 up to the largest 16-bit value share the text "unknown", so a damaged record
// cannot index past the names.
TEST_F(Macros, RatioTypes) {
    const std::pair<uint16_t, const char*> cases[] = {
        {0, "files+bytes"}, {1, "files only"}, {2, "bytes only"}, {3, "disabled"}, {4, "unknown"}, {65535, "unknown"}};
    for (auto [type, text] : cases) {
        caller.set_ratio_type(type);
        EXPECT_EQ(expand("@RATIOTYPE@"), text) << type;
    }
}

// Slot 20 is the last one. A higher number gives an empty text, but the macro still counts as
// resolved and is removed.
TEST_F(Macros, ComputerTypeOutsideTheTableIsEmpty) {
    host.set_computer_type_name(20, "Last");
    caller.set_computer_type(20);
    EXPECT_EQ(expand("[@COMPUTERTYPE@]"), "[Last]");
    caller.set_computer_type(21);
    EXPECT_EQ(expand("[@COMPUTERTYPE@]"), "[]");
}

TEST_F(Macros, ConferenceName) {
    write_conferences();
    // Conferences count from 1, with 0 also giving the first record. A number past the end of the
    // file gives the last record, so 201 shows "Third".
    const std::pair<uint8_t, const char*> cases[] = {{0, "Main"}, {1, "Main"}, {2, "Second"}, {3, "Third"}, {201, "Third"}};
    for (auto [number, name] : cases) {
        caller.set_conference(number);
        EXPECT_EQ(expand("In @CONFNAME@."), std::string("In ") + name + ".") << int(number);
    }
}

// The text between two @ signs is taken as a name, and the first unknown one stops the work; what
// was replaced before it stays replaced. In "price @ 5 for @USERNAME@" the name found is " 5 for
// ", so the real macro behind it is never reached. An @X colour code has the same effect, as have
// an empty name, an overlong one and a missing closing sign.
TEST_F(Macros, UnknownNameEndsTheExpansion) {
    const Case cases[] = {
        {"price @ 5 for @USERNAME@", "price @ 5 for @USERNAME@"},
        {"@X0FHello @USERNAME@", "@X0FHello @USERNAME@"},
        {"@FOO@ @USERNAME@", "@FOO@ @USERNAME@"},
        {"@USERNAME@ @FOO@ @USERNAME@", "Alice Smith @FOO@ @USERNAME@"},
        {"mail me@", "mail me@"},
        {"@USERNAME", "@USERNAME"},
        {"@@USERNAME@", "@@USERNAME@"},
        {"@123456789012345678901USERNAME@", "@123456789012345678901USERNAME@"},
        {"no macros", "no macros"},
    };
    for (const Case& c : cases) EXPECT_EQ(expand(c.in), c.out) << c.in;
}

// The search goes on behind the inserted text. Otherwise a location of "@LOCATION@" would be
// replaced by itself without end, and the sign in "me@home" would pair with the next macro's and
// stop the expansion.
TEST_F(Macros, InsertedTextIsNotScannedForMacros) {
    caller.set_location("@LOCATION@");
    EXPECT_EQ(expand("From @LOCATION@ as @USERNAME@"), "From @LOCATION@ as Alice Smith");
    caller.set_location("me@home");
    EXPECT_EQ(expand("@LOCATION@ @USERNAME@"), "me@home Alice Smith");
    caller.set_user_name("@USERNAME@");
    EXPECT_EQ(expand("@USERNAME@@USERNAME@"), "@USERNAME@@USERNAME@");
}

// The file is rewritten between two expansions, so a value kept from the first would fail here.
// The total is signed, while today's count is unsigned and reaches 65535.
TEST_F(Macros, CountersAreReadAtEachExpansion) {
    EXPECT_EQ(expand("Total: @TOTALSCALLS@ calls"), "Total: 123456 calls");
    write_counters(-7, 65535);
    EXPECT_EQ(expand("Total: @TOTALSCALLS@ calls"), "Total: -7 calls");
    EXPECT_EQ(expand("@TODAYCALLS@"), "65535");
}

TEST_F(Macros, ReadOnlyCounterFileIsRead) {
    ASSERT_EQ(chmod(host_file("BBS.DAT").c_str(), 0444), 0);
    EXPECT_EQ(expand("@TOTALSCALLS@ @TODAYCALLS@"), "123456 17");
}

// A counter that cannot be read is treated like an unknown name: the user name before it is
// replaced, the one after it is not.
TEST_F(Macros, MissingCounterFileLeavesTheMacro) {
    std::remove(host_file("BBS.DAT").c_str());
    EXPECT_EQ(expand("@USERNAME@: @TOTALSCALLS@ @USERNAME@"), "Alice Smith: @TOTALSCALLS@ @USERNAME@");
    EXPECT_EQ(expand("@TODAYCALLS@"), "@TODAYCALLS@");
}

TEST_F(Macros, LockedCounterFileLeavesTheMacro) {
    uint16_t h = 0;
    // This handle denies the file to everyone else, so the open made by the expansion has to fail
    // until it is closed.
    ASSERT_EQ(dos::open("C:\\BBS.DAT", dos::ACCESS_READ_WRITE | dos::SHARE_DENY_ALL, h), 0);
    file_mode = dos::ACCESS_READ_WRITE | dos::SHARE_DENY_WRITE;
    EXPECT_EQ(expand("Calls: @TOTALSCALLS@"), "Calls: @TOTALSCALLS@");
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_EQ(expand("Calls: @TOTALSCALLS@"), "Calls: 123456");
}

// Ten bytes are less than a record. A short read must count as a failure, or the total would be
// built from an incomplete record.
TEST_F(Macros, ShortCounterFileLeavesTheMacro) {
    write_host_file("BBS.DAT", std::string(10, '\x01'));
    EXPECT_EQ(expand("Calls: @TOTALSCALLS@"), "Calls: @TOTALSCALLS@");
}

// The screen is cleared while the string is being expanded, not when it is shown later; the macro
// itself leaves no text.
TEST_F(Macros, ClsClearsTheScreenAtExpansion) {
    crt::write_text("old text");
    EXPECT_EQ(expand("Line@CLS@"), "Line");
    EXPECT_EQ(screen::row(1), "");
    EXPECT_EQ(screen::cursor(), std::make_pair(1, 1));
}

TEST_F(Macros, GrowthIsCutAt255) {
    host.set_sysop_name(PString(std::string(250, 's')));
    // "ab" and the name take 252 bytes, so three letters of the tail still fit.
    const std::string out = expand("ab@SYSOP@cdefgh");
    EXPECT_EQ(out, "ab" + std::string(250, 's') + "cde");
    // A macro beyond the cut is gone with the tail.
    EXPECT_EQ(expand("@SYSOP@@SYSOP@"), std::string(250, 's') + "@SYSO");
}

}  // namespace
