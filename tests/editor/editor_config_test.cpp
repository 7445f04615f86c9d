/*
 * Checks how the settings editor gets its colours, fill character, texts and protocol names from
 * files in the host directory. The readers return 0 on success and fill the look they are given,
 * while load_editor_config works on the global editor_look and turns a refusal or a file error
 * into a halt. A typical test writes a small file, reads it and compares the fields. The two text
 * files are read by line order, so the tests fix which line feeds which field and what a short
 * file leaves behind.
 */
#include "editor/editor_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "call/host_files.h"
#include "call/protocol_file.h"
#include "editor/editor_fixture.h"
#include "machine/core/process.h"
#include "machine/dos/files.h"
#include "support/other_node.h"

namespace {

// The helpers call one reader directly instead of load_editor_config, so what a test finds in the
// look comes from that one file or from the reset values.
class EditorConfig : public EditorTest {
protected:
    // Reads only KORVEN.INI with this content into a fresh look.
    EditorLook ini(const std::string& content) {
        write_host_file("KORVEN.INI", content);
        EditorLook look;
        // The reset must come before the read: fields the file does not set keep their reset
        // value, such as fill 32, and the tests compare those too.
        reset_editor_look(look);
        EXPECT_EQ(read_korven_ini(look), 0);
        return look;
    }
    // Reads a language file with this content into a fresh look.
    EditorLook language(const std::string& content) {
        write_host_file("KORVEN.L01", content);
        EditorLook look;
        reset_editor_look(look);
        EXPECT_EQ(read_language_file(look, "KORVEN.L01"), 0);
        return look;
    }
};

// A missing drop file halts with code 0, not an error number. The fixture's KORVEN.INI exists
// here, so the last check shows that the refusal names its real cause.
TEST_F(EditorConfig, RefusesWithoutDropFile) {
    drop_loaded = false;
    ansi_enabled = false;
    EXPECT_EQ(halt_code_of([] { load_editor_config(); }), 0);
    // The flag was cleared above, so finding it set shows that the load turns ANSI on before it
    // halts.
    EXPECT_TRUE(ansi_enabled);
    EXPECT_TRUE(screen_shows("KORVEN v1.1 for Mv/R v1.3+"));
    EXPECT_TRUE(screen_shows("(c) 2026 the Korven developers"));
    EXPECT_TRUE(screen_shows("  No dropfile!"));
    EXPECT_FALSE(screen_shows("KORVEN.INI not found!"));
}

TEST_F(EditorConfig, RefusesWithoutIni) {
    // SetUp wrote this file and set drop_loaded, so the INI is now the one thing missing.
    std::remove(host_file("KORVEN.INI").c_str());
    EXPECT_EQ(halt_code_of([] { load_editor_config(); }), 0);
    EXPECT_TRUE(screen_shows("KORVEN v1.1 for Mv/R v1.3+"));
    EXPECT_TRUE(screen_shows("  KORVEN.INI not found!"));
    EXPECT_FALSE(screen_shows("No dropfile!"));
}

// The bytes in sent() are what a remote caller receives, so searching them separates the caller's
// view from the local screen.
TEST_F(EditorConfig, RefusalReachesTheCaller) {
    go_remote();
    std::remove(host_file("KORVEN.INI").c_str());
    EXPECT_EQ(halt_code_of([] { load_editor_config(); }), 0);
    EXPECT_NE(sent().find("  KORVEN.INI not found!"), std::string::npos);
    EXPECT_EQ(sent().find("Mv/R v1.3+"), std::string::npos) << "the title box is the local screen's";
}

// A colour line contains =@X with nothing in between, which is why B = @X02 is skipped. Its code,
// at most four characters from the @, goes into the next free slot in file order; the name before
// the = plays no part. After the eighth colour line two lines are passed over whatever they hold,
// and the third gives the fill, read as a decimal number from at most three characters after the
// =.
TEST_F(EditorConfig, IniColourLinesAndFill) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> slots;   // slot 0.. (the rest empty)
        uint8_t fill;
    };
    // Eight colour lines use up the slots, so a case can append what follows them. With I=@X09,
    // FILL=65 and FILL=66 appended, the first two are passed over and 66 is the fill.
    const std::string eight = "A=@X01\nB=@X02\nC=@X03\nD=@X04\nE=@X05\nF=@X06\nG=@X07\nH=@X08\n";
    const std::vector<std::string> eight_slots = {"@X01", "@X02", "@X03", "@X04", "@X05", "@X06", "@X07", "@X08"};
    // A fill of 32 is the blank from the reset. It stays when the file ends early or when the fill
    // line has no = or nothing after it, but letters after the = replace it with 0.
    const Case cases[] = {
        {"the fixture's file", FIXTURE_INI,
         {"@X0B", "@X03", "@X1F", "@X09", "@X4E", "@X1E", "@X02", "@X08"}, 250},
        {"lower-case codes are accepted", "numbers=@x0b\nlabels=@x1e\n", {"@X0B", "@X1E"}, 32},
        {"lines without =@X are skipped", "; c\nA=@X01\nFOO=BAR\n@X99\nB = @X02\nC=@X03\n", {"@X01", "@X03"}, 32},
        {"a short code", "A=@X1\nB=@X\n", {"@X1", "@X"}, 32},
        {"four characters from the @", "A=@X0Fxyz\nB==@X1E\n", {"@X0F", "@X1E"}, 32},
        {"ends after the colour lines", eight, eight_slots, 32},
        {"fill 65 gives A", eight + "x\ny\nFILL=65\n", eight_slots, 'A'},
        {"leading spaces in the fill", eight + "x\ny\nFILL= 65\n", eight_slots, 'A'},
        {"three characters of the fill", eight + "x\ny\nFILL=2501\n", eight_slots, 250},
        {"letters in the fill give 0", eight + "x\ny\nFILL=ABC\n", eight_slots, 0},
        {"a fill line without =", eight + "x\ny\nFILL 65\n", eight_slots, 32},
        {"nothing after the =", eight + "x\ny\nFILL=\n", eight_slots, 32},
        {"the fill is the third line after the eighth colour line", eight + "I=@X09\nFILL=65\nFILL=66\n", eight_slots,
         66},
        {"CR LF line ends", "A=@X01\r\nB=@X02\r\n", {"@X01", "@X02"}, 32},
        {"CR line ends", "A=@X01\rB=@X02\r", {"@X01", "@X02"}, 32},
        {"a fill after CR line ends", "A=@X01\rB=@X02\rC=@X03\rD=@X04\rE=@X05\rF=@X06\rG=@X07\rH=@X08\rx\ry\rF=65\r",
         eight_slots, 'A'},
    };
    for (const Case& c : cases) {
        EditorLook look = ini(c.content);
        // The loop covers the full slot count, so a colour that lands in a slot beyond the listed
        // ones fails as well.
        for (int k = 0; k < SLOT_COUNT; ++k) {
            const std::string want = k < static_cast<int>(c.slots.size()) ? c.slots[static_cast<std::size_t>(k)] : "";
            EXPECT_EQ(look.slot(k).str(), want) << c.name << ", slot " << k;
        }
        EXPECT_EQ(look.fill_char, c.fill) << c.name;
    }
}

TEST_F(EditorConfig, ReadOnlyIniIsRead) {
    write_host_file("KORVEN.INI", "A=@X0E\n");
    // With mode 0444 an ordinary user's open for writing fails, so the 0 below needs an open for
    // reading only.
    ASSERT_EQ(chmod(host_file("KORVEN.INI").c_str(), 0444), 0);
    EditorLook look;
    EXPECT_EQ(read_korven_ini(look), 0);
    EXPECT_EQ(look.slot(0).str(), "@X0E");
}

// The text starts after the first =, so LABEL=a=b gives a=b, and a line without = is taken whole.
// The limit counts from that start: 27 digits are cut to 24 with or without a leading =.
TEST_F(EditorConfig, LanguageLineForms) {
    EXPECT_EQ(language_line_text("2=Location Or Group", 24).str(), "Location Or Group");
    EXPECT_EQ(language_line_text("Location Or Group", 24).str(), "Location Or Group");
    EXPECT_EQ(language_line_text("LABEL=a=b", 24).str(), "a=b");
    EXPECT_EQ(language_line_text("X=", 24).str(), "");
    EXPECT_EQ(language_line_text("=123456789012345678901234567", 24).str(), "123456789012345678901234");
    EXPECT_EQ(language_line_text("123456789012345678901234567", 24).str(), "123456789012345678901234");
}

TEST_F(EditorConfig, LanguageFileGivesEveryText) {
    // The first line is a title and is not stored. After it come 14 item labels, the disabled
    // text, yes, no, two style labels and the prompt, 20 lines matched by position and not by the
    // word before the =.
    std::string content = "[Deutsch]\n";
    // Odd labels are bare and even ones carry a prefix: k = 1 writes Punkt 1, k = 2 writes L=Punkt
    // 2.
    for (int k = 1; k <= 14; ++k) content += (k % 2 ? "" : "L=") + std::string("Punkt ") + std::to_string(k) + "\n";
    content += "AUS=Gesperrt\nJa\nNEIN=Nein\nSTIL1=Wie mv/r\n/R Stil\nPROMPT=Ihre Wahl\n";
    EditorLook look = language(content);
    for (int k = 1; k <= 14; ++k) EXPECT_EQ(look.item_labels[static_cast<std::size_t>(k)].str(), "Punkt " + std::to_string(k));
    EXPECT_EQ(look.disabled_text.str(), "Gesperrt");
    EXPECT_EQ(look.yes_text.str(), "Ja");
    EXPECT_EQ(look.no_text.str(), "Nein");
    // Style labels from a file are padded to 40 characters: Wie mv/r has 8 and gets 32 blanks, /R
    // Stil has 7 and gets 33. Writing one then covers a longer one in the same place.
    EXPECT_EQ(look.style_labels[1].str(), "Wie mv/r" + std::string(32, ' '));
    EXPECT_EQ(look.style_labels[2].str(), "/R Stil" + std::string(33, ' '));
    EXPECT_EQ(look.prompt_text.str(), "Ihre Wahl");
}

TEST_F(EditorConfig, LanguageFileWithCrLineEnds) {
    // A file saved with CR alone at each line end (as old Macintosh editors do).
    std::string content = "[Deutsch]\r";
    // A reader that ended lines at LF alone would take this whole file for the title and find no
    // labels.
    for (int k = 1; k <= 14; ++k) content += "L=Punkt " + std::to_string(k) + "\r";
    content += "AUS=Gesperrt\rJa\rNEIN=Nein\rSTIL1=Wie mv/r\r/R Stil\rPROMPT=Ihre Wahl\r";
    EditorLook look = language(content);
    for (int k = 1; k <= 14; ++k) EXPECT_EQ(look.item_labels[static_cast<std::size_t>(k)].str(), "Punkt " + std::to_string(k));
    EXPECT_EQ(look.disabled_text.str(), "Gesperrt");
    EXPECT_EQ(look.yes_text.str(), "Ja");
    EXPECT_EQ(look.prompt_text.str(), "Ihre Wahl");
}

TEST_F(EditorConfig, LanguageFileCutsAndMissingLines) {
    const std::string long_text(50, 'x');
    std::string content = "[Short]\n=" + long_text + "\n";
    EditorLook look = language(content);
    EXPECT_EQ(look.item_labels[1].str(), std::string(24, 'x'));
    // Lines that a language file lacks give empty texts, not the built-in ones, so a partial file
    // blanks the remaining labels, the switch words and the prompt.
    for (int k = 2; k <= 14; ++k) EXPECT_EQ(look.item_labels[static_cast<std::size_t>(k)].str(), "") << k;
    EXPECT_EQ(look.disabled_text.str(), "");
    EXPECT_EQ(look.yes_text.str(), "");
    EXPECT_EQ(look.prompt_text.str(), "");
    // A missing style label is padded like a present one, so it is 40 blanks and not an empty
    // string.
    EXPECT_EQ(look.style_labels[1].str(), std::string(40, ' '));

    std::string styles = "[Styles]\n";
    // The 17 filler lines stand for the 14 labels, the disabled text, yes and no, which puts the
    // long line at the first style label.
    for (int k = 0; k < 17; ++k) styles += "x\n";
    styles += "=" + long_text + "\n";
    look = language(styles);
    EXPECT_EQ(look.style_labels[1].str(), std::string(40, 'x')) << "style labels keep 40 characters";
}

TEST_F(EditorConfig, BuiltInTexts) {
    EditorLook look;
    reset_editor_look(look);
    const char* labels[] = {"Your Name/Handle", "Location Or Group", "Phone Number", "Password",
                            "Length Of Screen", "Computer Type", "Screen Clears", "ANSI Enabled",
                            "Filelists In Colour", "Hidden User", "Mailscan", "Language",
                            "TransferProtocol", "Sent By String"};
    // Labels are numbered from 1 like the items, hence k - 1 into the plain array.
    for (int k = 1; k <= 14; ++k) EXPECT_EQ(look.item_labels[static_cast<std::size_t>(k)].str(), labels[k - 1]);
    EXPECT_EQ(look.disabled_text.str(), "Disabled");
    EXPECT_EQ(look.yes_text.str(), "yes");
    EXPECT_EQ(look.no_text.str(), "no");
    // The built-in style labels are not padded, but both have 13 characters, so neither leaves
    // part of the other behind.
    EXPECT_EQ(look.style_labels[1].str(), "Original mv/r");
    EXPECT_EQ(look.style_labels[2].str(), "/R like style");
    EXPECT_EQ(look.prompt_text.str(), "Enter an option");
    EXPECT_EQ(look.fill_char, ' ');
}

TEST_F(EditorConfig, LanguageFileChosenByTheCallersLanguage) {
    EXPECT_EQ(language_file_name(0).str(), "KORVEN.L00");
    EXPECT_EQ(language_file_name(1).str(), "KORVEN.L01");
    // The number follows L0 without a fixed width. Cutting this extension to three characters
    // would give L01, the file of language 1.
    EXPECT_EQ(language_file_name(10).str(), "KORVEN.L010");
    write_host_file("KORVEN.L01", "[One]\nFirst\n");
    write_host_file("KORVEN.L010", "[Ten]\nTenth\n");
    write_host_file("KORVEN.L00", "[Zero]\nZeroth\n");
    // Language 2 has no file and comes last on purpose of the check: the label left by the case
    // before it must give way to the built-in one, so the load has to reset editor_look before it
    // reads.
    const std::pair<uint8_t, const char*> cases[] = {{10, "Tenth"}, {1, "First"}, {0, "Zeroth"}, {2, "Your Name/Handle"}};
    for (auto [lang, label] : cases) {
        caller.set_language(lang);
        load_editor_config();
        EXPECT_EQ(editor_look.item_labels[1].str(), label) << "language " << int(lang);
    }
}

TEST_F(EditorConfig, LoadReadsEverything) {
    write_host_file("KORVEN.INI", std::string(FIXTURE_INI));
    write_host_file("KORVEN.L01", "[English]\n1=Handle\n");
    // Going remote before the load lets sent() catch the clear sequence.
    go_remote();
    load_editor_config();
    EXPECT_EQ(editor_look.slot(SLOT_VALUE).str(), "@X1F");
    EXPECT_EQ(editor_look.fill_char, 250);
    EXPECT_EQ(editor_look.item_labels[1].str(), "Handle");
    EXPECT_EQ(editor_look.item_labels[2].str(), "") << "the language file's missing lines";
    EXPECT_EQ(editor_look.protocol_names[1].str(), "Zmodem");
    EXPECT_EQ(editor_look.protocol_names[4].str(), "Kermit");
    EXPECT_EQ(editor_look.protocol_names[5].str(), "");
    EXPECT_NE(sent().find("\x1b[2J"), std::string::npos) << "the screen is cleared";
}

TEST_F(EditorConfig, ProtocolNamesFromTheFirstRecordInTheHome) {
    ProtocolRecord first, second;
    // P1 with 17 letters has 19 characters and P10 has 20, so the names differ in number and
    // length. The second record holds other names to show that reading stops after the first.
    for (int k = 1; k <= 10; ++k) {
        first.set_protocol_name(k, "P" + std::to_string(k) + std::string(19, 'a').substr(0, 17));
        second.set_protocol_name(k, "wrong");
    }
    std::string bytes(reinterpret_cast<const char*>(first.data()), ProtocolRecord::size);
    bytes += std::string(reinterpret_cast<const char*>(second.data()), ProtocolRecord::size);
    ASSERT_EQ(mkdir(host_file("BBS").c_str(), 0755), 0);
    write_host_file("BBS/PROTOCOL.CFG", bytes);
    // The fixture's own PROTOCOL.CFG stays in the root, so finding the new names shows that the
    // reader goes by home_dir.
    home_dir = "C:\\BBS\\";
    EditorLook look;
    EXPECT_EQ(read_protocol_names(look), 0);
    for (int k = 1; k <= 10; ++k)
        EXPECT_EQ(look.protocol_names[static_cast<std::size_t>(k)].str(), first.protocol_name(k).str()) << k;
    // The loop would also pass if both sides were empty; this fixes real text for the last name.
    EXPECT_EQ(look.protocol_names[10].str().substr(0, 3), "P10");
}

// Unlike a missing INI, which halts with 0, a protocol file fault halts with the error number
// itself and records the number and the file name.
TEST_F(EditorConfig, ProtocolFileFaultsAreRunTimeErrors) {
    struct Case {
        const char* name;
        std::string bytes;
        bool exists;
        int error;
    };
    const Case cases[] = {
        {"missing", "", false, 2},
        {"shorter than one record", std::string(379, '\0'), true, 100},
    };
    for (const Case& c : cases) {
        // This clears away the fixture's file, so that the missing case really has none.
        std::remove(host_file("PROTOCOL.CFG").c_str());
        if (c.exists) write_host_file("PROTOCOL.CFG", c.bytes);
        // Without this the second case could see the error left by the first.
        runtime_error = 0;
        EXPECT_EQ(halt_code_of([] { load_editor_config(); }), c.error) << c.name;
        EXPECT_EQ(runtime_error, c.error) << c.name;
        EXPECT_EQ(runtime_error_file().str(), "PROTOCOL.CFG") << c.name;
    }
}

// A file the door never writes is opened for reading only, with the host
// files' sharing and retries.
TEST_F(EditorConfig, ProtocolFileOpensForReadingOnly) {
    ProtocolRecord p;
    p.set_protocol_name(1, "Zmodem");
    write_host_file("PROTOCOL.CFG", std::string(reinterpret_cast<const char*>(p.data()), ProtocolRecord::size));
    ASSERT_EQ(chmod(host_file("PROTOCOL.CFG").c_str(), 0444), 0);
    set_share_mode(true, false);
    // The reader needs its own access mode for the open, so the door's mode is kept here to check
    // that the read leaves it unchanged.
    const uint8_t mode = file_mode;
    EditorLook look;
    EXPECT_EQ(read_protocol_names(look), 0);
    EXPECT_EQ(look.protocol_names[1].str(), "Zmodem");
    EXPECT_EQ(file_mode, mode) << "the door's own sharing stays";
    {
        // Beside another reader that lets others read: fine.
        OtherNode reader("C:\\PROTOCOL.CFG", dos::ACCESS_READ | dos::SHARE_DENY_WRITE);
        // If the other node had not got the file, the checks below would pass without testing any
        // sharing.
        ASSERT_TRUE(reader.holding());
        EXPECT_EQ(read_protocol_names(look), 0);
        EXPECT_EQ(host_file_open_attempts(), 1);
    }
    // The next holder opens for reading and writing, which mode 0444 would refuse. The reader
    // above is already out of scope, so its ban on writers is gone too.
    ASSERT_EQ(chmod(host_file("PROTOCOL.CFG").c_str(), 0644), 0);
    OtherNode holder("C:\\PROTOCOL.CFG", dos::ACCESS_READ_WRITE | dos::SHARE_DENY_ALL);
    ASSERT_TRUE(holder.holding());
    // A sharing conflict is tried again up to HOST_FILE_ATTEMPTS times, and then the reader
    // returns the error to its caller instead of halting.
    EXPECT_EQ(read_protocol_names(look), dos::ERR_SHARING_VIOLATION);
    EXPECT_EQ(host_file_open_attempts(), HOST_FILE_ATTEMPTS);
}

}  // namespace
