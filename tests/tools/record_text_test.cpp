/*
 * Checks the text form of the host's binary record files in both directions. apply_description
 * turns "field = value" lines into bytes of a HostFileText, show_fields prints those bytes as such
 * lines, and diff_fields compares two files field by field. The tests read the resulting bytes
 * back through the record classes, so the text code is measured against the record layout. Since
 * apply_description changes the file it is given, several tests call it repeatedly on the same one
 * and expect earlier fields to stay.
 */
#include "hostfile/record_text.h"

#include <gtest/gtest.h>

#include <cstring>

#include "call/node_file.h"
#include "call/protocol_file.h"
#include "call/records.h"

namespace {

// Copies one record out of the file image, counting from 0. The copy is not checked against the
// size of f.bytes, so f must hold at least record + 1 whole records.
template <class R>
R image_of(const HostFileText& f, std::size_t record = 0) {
    R r;
    std::memcpy(r.data(), f.bytes.data() + record * R::size, R::size);
    return r;
}

TEST(RecordText, CallerDescriptionSetsTheNamedFields) {
    // The file starts with no bytes; applying a description makes it one full record. The text
    // mixes a comment, a blank line, bare and quoted strings, a CR LF line end, negative and
    // hexadecimal numbers, and three spellings of a switch. Quotes are what keep the outer spaces
    // of location.
    HostFileText f{HostFileKind::CALLER, {}};
    std::string error;
    ASSERT_TRUE(apply_description(f,
                                  "# a comment\n"
                                  "user_name = Night Owl\n"
                                  "\n"
                                  "location = \"  Two spaces \"\n"
                                  "security_level = 300\r\n"
                                  "time_left = -5\n"
                                  "baud_rate = 0x9600\n"
                                  "ansi = yes\n"
                                  "local_logon = 0\n"
                                  "hidden_user = On\n"
                                  "sent_by = caf\u00e9 \\x01\\\"q\\\"\n",
                                  error))
        << error;
    ASSERT_EQ(f.bytes.size(), CallerRecord::size);
    CallerRecord c = image_of<CallerRecord>(f);
    EXPECT_EQ(c.user_name().str(), "Night Owl");
    EXPECT_EQ(c.location().str(), "  Two spaces ");
    EXPECT_EQ(c.security_level(), 300);
    EXPECT_EQ(c.time_left(), -5);
    EXPECT_EQ(c.baud_rate(), 0x9600);
    EXPECT_TRUE(c.ansi());
    EXPECT_FALSE(c.local_logon());
    EXPECT_TRUE(c.hidden_user());
    EXPECT_EQ(c.sent_by().str(), "caf\x82 \x01\"q\"");   // CP437 e-acute
    // Nothing else is written.
    CallerRecord expected = c;
    // Starting from a cleared record makes the comparison cover the bytes between and behind the
    // fields too. local_logon is not set here because clear already leaves it off, the same as the
    // 0 in the description.
    expected.clear();
    expected.set_user_name("Night Owl");
    expected.set_location("  Two spaces ");
    expected.set_security_level(300);
    expected.set_time_left(-5);
    expected.set_baud_rate(0x9600);
    expected.set_ansi(true);
    expected.set_hidden_user(true);
    expected.set_sent_by("caf\x82 \x01\"q\"");
    EXPECT_EQ(0, std::memcmp(c.data(), expected.data(), CallerRecord::size));
}

TEST(RecordText, ErrorsNameTheLine) {
    struct E {
        const char* text;
        const char* error;
    };
    for (auto e : std::vector<E>{
             {"user_name = a\nno_such_field = 1\n", "line 2: unknown field 'no_such_field'"},
             {"security_level = 70000\n", "line 1: security_level: '70000' is out of range 0..65535"},
             {"time_left = 12x\n", "line 1: time_left: expected a number, not '12x'"},
             {"ansi = maybe\n", "line 1: ansi: expected yes or no, not 'maybe'"},
             {"\n\nuser_name\n", "line 3: expected 'field = value'"},
             {"user_name = 0123456789012345678901234567890\n", "line 1: user_name: value does not fit the field"},
             {"password = \\q\n", "line 1: password: bad escape in \\q (use \\\\, \\\" or \\xNN)"},
             {"computer_type_name.21 = X\n", "line 1: unknown field 'computer_type_name.21'"},
         }) {
        HostFileText f{HostFileKind::CALLER, {}};
        // The index case must run on a HOST file. There the list ends at 20, so 21 is one past it;
        // a CALLER file does not have the list at all and would refuse an index in range as well.
        if (std::string(e.text).find("computer_type_name") != std::string::npos) f.kind = HostFileKind::HOST;
        std::string error;
        EXPECT_FALSE(apply_description(f, e.text, error)) << e.text;
        EXPECT_EQ(error, e.error);
    }
}

TEST(RecordText, HostListsAndShowRoundTrip) {
    HostFileText f{HostFileKind::HOST, {}};
    std::string error;
    ASSERT_TRUE(apply_description(f,
                                  "computer_type_name.0 = IBM PC\ncomputer_type_name.20 = Last\n"
                                  "language_name.1 = English\nlanguage_name.10 = Tenth\n"
                                  "theme_colour_1 = \"\\x1b[0;37m\"\nmin_security_name = 21\nuart_base = 0x2F8\n",
                                  error))
        << error;
    HostConfig h = image_of<HostConfig>(f);
    EXPECT_EQ(h.computer_type_name(0).str(), "IBM PC");
    EXPECT_EQ(h.computer_type_name(20).str(), "Last");
    EXPECT_EQ(h.language_name(1).str(), "English");
    EXPECT_EQ(h.language_name(10).str(), "Tenth");
    EXPECT_EQ(h.theme_colour_1().str(), "\x1b[0;37m");
    EXPECT_EQ(h.min_security_name(), 21);
    EXPECT_EQ(h.uart_base(), 0x2F8);
    // Printing has one form for a value whatever was typed: 0x2F8 comes back as 760, \x1b as \x1B,
    // and bare text gains quotes.
    std::string shown = show_fields(f);
    EXPECT_NE(shown.find("theme_colour_1 = \"\\x1B[0;37m\"\n"), std::string::npos);
    EXPECT_NE(shown.find("language_name.10 = \"Tenth\"\n"), std::string::npos);
    EXPECT_NE(shown.find("uart_base = 760\n"), std::string::npos);
    // What show prints, a description builds again byte for byte.
    HostFileText again{HostFileKind::HOST, {}};
    ASSERT_TRUE(apply_description(again, shown, error)) << error;
    // Comparing bytes instead of text also covers parts of the record that show_fields does not
    // print.
    EXPECT_EQ(again.bytes, f.bytes);
}

// Setting the prefix keeps the fields after it; one longer than its room
// before the theme colours is refused, and so is a file's own prefix that
// runs into them (show prints what the door reads; it cannot be written back).
TEST(RecordText, TheDisplayFilePrefixKeepsTheFieldsAfterIt) {
    HostFileText f{HostFileKind::HOST, {}};
    std::string error;
    ASSERT_TRUE(apply_description(f, "theme_colour_1 = \"\\x1b[0;37m\"\nmin_security_sent_by = 20\n"
                                     "min_security_language = 30\n", error)) << error;
    // The second description is applied to the same file, so the fields set by the first must
    // survive it. The C++ literal and the description each halve the backslashes: the eight before
    // the closing quote's escape and after the drive end up as C:\BBS\.
    ASSERT_TRUE(apply_description(f, "display_file_prefix = \"C:\\\\BBS\\\\\"\n", error)) << error;
    HostConfig h = image_of<HostConfig>(f);
    EXPECT_EQ(h.display_file_prefix().str(), "C:\\BBS\\");
    EXPECT_EQ(h.theme_colour_1().str(), "\x1b[0;37m");
    EXPECT_EQ(h.min_security_sent_by(), 20);
    EXPECT_EQ(h.min_security_language(), 30);
    EXPECT_FALSE(apply_description(f, "display_file_prefix = \"" + std::string(122, 'p') + "\"\n", error));
    EXPECT_EQ(error, "line 1: display_file_prefix: value does not fit the field");
    // This byte is the length of the prefix string. At 130 it claims more characters than the 122
    // just refused, so show_fields prints a value that apply_description turns down.
    f.bytes[1798] = 130;   // the host's prefix runs into the theme colours
    HostFileText again{HostFileKind::HOST, {}};
    EXPECT_FALSE(apply_description(again, show_fields(f), error));
    // Only the tail of the message is looked for, because the line number depends on how many
    // fields are printed first.
    EXPECT_NE(error.find("display_file_prefix: value does not fit the field"), std::string::npos) << error;
}

TEST(RecordText, NodeFileRecords) {
    HostFileText f{HostFileKind::NODE, {}};
    std::string error;
    ASSERT_TRUE(apply_description(f, "node.3.status = 8\nnode.0.text_0 = Keeper\n", error)) << error;
    // Node numbers count from 0, so naming node 3 makes the file four records long, and the later
    // node.0 line does not shrink it.
    ASSERT_EQ(f.bytes.size(), 4 * NodeRecord::size);
    EXPECT_EQ(image_of<NodeRecord>(f, 3).status(), 8);
    EXPECT_EQ(image_of<NodeRecord>(f, 0).text_0().str(), "Keeper");
    ASSERT_TRUE(apply_description(f, "records = 10\n", error));
    // A records line sets the length of the file. Growing from 4 to 10 has to keep what node 3
    // already held.
    EXPECT_EQ(f.bytes.size(), 10 * NodeRecord::size);
    EXPECT_EQ(image_of<NodeRecord>(f, 3).status(), 8);
    std::string shown = show_fields(f);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the records line. That line lets a rebuilt file get its length at once.
    EXPECT_EQ(shown.rfind("records = 10\n", 0), 0u);
    EXPECT_NE(shown.find("node.9.word_344 = 0\n"), std::string::npos);
    EXPECT_FALSE(apply_description(f, "node.x.status = 1\n", error));
    EXPECT_FALSE(apply_description(f, "status = 1\n", error));
}

TEST(RecordText, ConferencesCountFromOne) {
    HostFileText f{HostFileKind::CONFERENCE, {}};
    std::string error;
    ASSERT_TRUE(apply_description(f, "conference.2.conference_name = Echo Net\n", error)) << error;
    // Conference numbers count from 1: number 2 is the second record, index 1 for image_of, and
    // number 0 is an unknown field.
    ASSERT_EQ(f.bytes.size(), 2 * ConferenceRecord::size);
    EXPECT_EQ(image_of<ConferenceRecord>(f, 1).conference_name().str(), "Echo Net");
    EXPECT_FALSE(apply_description(f, "conference.0.conference_name = X\n", error));
    EXPECT_EQ(error, "line 1: unknown field 'conference.0.conference_name'");
}

TEST(RecordText, ProtocolAndCounters) {
    HostFileText p{HostFileKind::PROTOCOL, {}};
    std::string error;
    ASSERT_TRUE(apply_description(p, "protocol_name.1 = Zmodem\nprotocol_name.10 = Kermit\n", error));
    ASSERT_EQ(p.bytes.size(), ProtocolRecord::size);
    EXPECT_EQ(image_of<ProtocolRecord>(p).protocol_name(1).str(), "Zmodem");
    EXPECT_EQ(image_of<ProtocolRecord>(p).protocol_name(10).str(), "Kermit");
    // Strings start with a length byte, and both names have 6 characters. The tenth name starts at
    // byte 189, which is 9 * 21: nine places of a length byte and 20 characters come before it.
    EXPECT_EQ(p.bytes[0], 6);
    EXPECT_EQ(p.bytes[189], 6);
    HostFileText b{HostFileKind::BBS_COUNTERS, {}};
    ASSERT_TRUE(apply_description(b, "total_calls = 48213\ncalls_today = 37\n", error));
    ASSERT_EQ(b.bytes.size(), BbsCounters::size);
    EXPECT_EQ(image_of<BbsCounters>(b).total_calls(), 48213);
    // Checks the place of calls_today in the raw bytes, without relying on an accessor; 37 fits in
    // its low byte.
    EXPECT_EQ(b.bytes[17], 37);
}

TEST(RecordText, DiffNamesChangedFieldsAndOtherBytes) {
    HostFileText a{HostFileKind::CALLER, {}};
    std::string error;
    ASSERT_TRUE(apply_description(a, "user_name = Old\ntime_left = 60\n", error));
    HostFileText b = a;
    EXPECT_EQ(diff_fields(a, b), "");
    ASSERT_TRUE(apply_description(b, "user_name = New\ntime_left = 55\n", error));
    EXPECT_EQ(diff_fields(a, b), "user_name: \"Old\" -> \"New\"\ntime_left: 60 -> 55\n");
    // Flipping one bit in bytes without a field name cannot be shown as a field change, so the
    // report adds a general line after the named ones.
    b.bytes[500] ^= 1;   // inside the unlisted area
    EXPECT_EQ(diff_fields(a, b),
              "user_name: \"Old\" -> \"New\"\ntime_left: 60 -> 55\nbytes outside the named fields differ\n");
    HostFileText c = a;
    // The first 1704 bytes still equal those of a, so the report holds the size line and nothing
    // else.
    c.bytes.push_back(0);
    EXPECT_EQ(diff_fields(a, c), "size: 1704 -> 1705\n");
}

TEST(RecordText, DiffOfEmptyFiles) {
    for (HostFileKind kind : {HostFileKind::CALLER, HostFileKind::NODE, HostFileKind::CONFERENCE})
        EXPECT_EQ(diff_fields(HostFileText{kind, {}}, HostFileText{kind, {}}), "");
    // An empty drop file reads as a record of zeros: only the size differs.
    const HostFileText empty{HostFileKind::CALLER, {}};
    const HostFileText zeros{HostFileKind::CALLER, std::vector<uint8_t>(CallerRecord::size, 0)};
    // The absent record is read as zeros and compared with real zeros, which gives no field lines
    // in either direction.
    EXPECT_EQ(diff_fields(empty, zeros), "size: 0 -> 1704\n");
    EXPECT_EQ(diff_fields(zeros, empty), "size: 1704 -> 0\n");
}

TEST(RecordText, WhatShowPrintsOfALongNodeFileWriteBuildsAgain) {
    struct Case {
        std::size_t records, shown;
    };
    // 10001 records bring a five-digit node number, 10000. 65536 is one more than show_fields
    // prints, so the rebuilt file ends with node 65534.
    for (const Case c : {Case{10001, 10001}, Case{65536, 65535}}) {
        HostFileText f{HostFileKind::NODE, std::vector<uint8_t>(c.records * NodeRecord::size, 0)};
        // Marks the ends of the file and the step to five digits. The value 1 + i % 200 lies
        // between 1 and 200, so a marked record is never all zeros: node 9999 gets 200. For 10001
        // records two of the indexes are both 9999, which does no harm.
        for (std::size_t i : {std::size_t{0}, std::size_t{9999}, c.records - 2, c.records - 1})
            f.bytes[i * NodeRecord::size + 321] = static_cast<uint8_t>(1 + i % 200);
        const std::string shown = show_fields(f);
        HostFileText again{HostFileKind::NODE, {}};
        std::string error;
        ASSERT_TRUE(apply_description(again, shown, error)) << c.records << " records: " << error;
        ASSERT_EQ(again.bytes.size(), c.shown * NodeRecord::size) << c.records;
        // The rebuilt file may be the shorter one, so the comparison runs over its length and
        // leaves out the record that was not shown.
        EXPECT_TRUE(std::equal(again.bytes.begin(), again.bytes.end(), f.bytes.begin())) << c.records;
        if (c.shown < c.records) {
            EXPECT_NE(shown.find("# 1 more record after these is not shown\n"), std::string::npos) << shown.substr(0, 200);
        }
    }
}

TEST(RecordText, ShowNotesAShortFile) {
    HostFileText f{HostFileKind::CALLER, std::vector<uint8_t>(10, 0)};
    // A length byte of 2 and its characters make the name "Hi". The ten bytes end long before the
    // record does, yet the name is still printed after the note about the length.
    f.bytes[0] = 2;
    f.bytes[1] = 'H';
    f.bytes[2] = 'i';
    std::string shown = show_fields(f);
    EXPECT_EQ(shown.rfind("# the file is 10 bytes long, one record is 1704\n", 0), 0u);
    EXPECT_NE(shown.find("user_name = \"Hi\"\n"), std::string::npos);
}

TEST(RecordText, Kinds) {
    HostFileKind k;
    EXPECT_TRUE(parse_host_file_kind("caller", k));
    EXPECT_EQ(k, HostFileKind::CALLER);
    EXPECT_TRUE(parse_host_file_kind("HOST", k));
    EXPECT_EQ(k, HostFileKind::HOST);
    EXPECT_TRUE(parse_host_file_kind("confer", k));
    EXPECT_EQ(k, HostFileKind::CONFERENCE);
    EXPECT_FALSE(parse_host_file_kind("nodes", k));
    EXPECT_EQ(record_size(HostFileKind::NODE), 346u);
    EXPECT_EQ(record_size(HostFileKind::PROTOCOL), 380u);
    EXPECT_EQ(field_names(HostFileKind::CALLER).front(), "user_name");
    // Each list element counts as a field of its own: computer_type_name runs from 0 to 20, which
    // gives 21, and language_name from 1 to 10.
    EXPECT_EQ(field_names(HostFileKind::HOST).size(), 2u + 21u + 19u + 10u);
}

}  // namespace
