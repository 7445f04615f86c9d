/*
 * Drives the settings editor in three ways: single key codes through settings_key() and press() on
 * a drawn screen, key sequences through run_editor(), and the loop itself fed by a caller's line.
 * The results are read from the screen cells, the bytes sent, the caller's record and the node
 * file. An item's row is its number plus 2, with the label from column 4 and the value from column
 * 30; the option prompt is in row 18. The current item, the pending digit and the caller's record
 * are shared state, so tests that repeat a scenario put them back before each round.
 */
#include "editor/settings_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "call/node_file.h"
#include "console/keys.h"
#include "editor/editor_fixture.h"
#include "editor/settings_items.h"
#include "sysop/hotkeys.h"
#include "sysop/screen_redraw.h"

namespace {

class SettingsScreen : public EditorTest {};

// Index 0 is an empty filler, so an item's number is its index here and in the values of the
// Layout test.
const char* const LABELS[15] = {"",
                                "Your Name/Handle",
                                "Location Or Group",
                                "Phone Number",
                                "Password",
                                "Length Of Screen",
                                "Computer Type",
                                "Screen Clears",
                                "ANSI Enabled",
                                "Filelists In Colour",
                                "Hidden User",
                                "Mailscan",
                                "Language",
                                "TransferProtocol",
                                "Sent By String"};

TEST_F(SettingsScreen, Layout) {
    draw();
    const std::string title = " Korven v1.1 for Mv/R v1.30+   Copyright (c) 2026 the Korven developers ";
    EXPECT_EQ(at(1, 1, static_cast<int>(title.size())), title);
    EXPECT_EQ(attr(2, 1), ATTR_TITLE);
    EXPECT_NE(screen_row(1).find("Korven"), std::string::npos);

    // The choice in capitals is the one in force: "YES/no" is on, "yes/NO" is off. The password
    // appears as six question marks in place of the six letters of SECRET.
    const char* values[15] = {"",         "Night Owl", "Harbour Town", "555-0142", "??????",  "24",
                              "Amiga",    "YES/no",    "YES/no",       "yes/NO",   "yes/NO",  "Original mv/r",
                              "English",  "Zmodem",    "Sent from the harbour"};
    for (int item = 1; item <= 14; ++item) {
        const int row = item + 2;
        // Two characters and the closing zero, enough for item numbers up to 14; "%2d" puts a
        // blank before a single digit.
        char number[3];
        std::snprintf(number, sizeof number, "%2d", item);
        EXPECT_EQ(at(1, row, 2), number) << item;
        EXPECT_EQ(attr(2, row), ATTR_NUMBER) << item;
        const std::string label = LABELS[item];
        // The label with one cell on each side, a bracket or a blank. "Password" gives 8 + 2 = 10
        // cells, columns 4 to 13.
        const int n = static_cast<int>(label.size()) + 2;
        // The editor starts on item 1, so that label alone is bracketed and highlighted.
        if (item == 1) {
            EXPECT_EQ(at(4, row, n), "[" + label + "]");
            EXPECT_EQ(attr(4, row), ATTR_BRACKET);
            EXPECT_EQ(attr(5, row), ATTR_HIGHLIGHT);
            EXPECT_EQ(attr(4 + n - 1, row), ATTR_BRACKET);
        } else {
            EXPECT_EQ(at(4, row, n), " " + label + " ") << item;
            EXPECT_EQ(attr(5, row), ATTR_LABEL) << item;
        }
        const std::string value = values[item];
        // The blank after the value is compared too, so a longer text running on behind it would
        // be noticed.
        EXPECT_EQ(at(30, row, static_cast<int>(value.size()) + 1), value + " ") << item;
        EXPECT_EQ(attr(30, row), ATTR_VALUE) << item;
    }
    EXPECT_EQ(at(5, 18, 16), "Enter an option ");
    EXPECT_EQ(attr(5, 18), ATTR_LABEL);
    EXPECT_EQ(field(), "__");
    EXPECT_EQ(attr(30, 18), ATTR_VALUE);
    // In code page 437 the four control codes are arrowheads: up, down, left and right. They have
    // to arrive in the cells as characters and not act as controls.
    const std::string help =
        " Use the option or \x1e\x1f to move!  Use ENTER/\x11\x10 to change settings!  ESC to Quit!! ";
    EXPECT_EQ(at(1, 20, 80), help);
    EXPECT_EQ(attr(2, 20), ATTR_HELP);
    EXPECT_EQ(cursor(), std::make_pair(30, 18));
    EXPECT_EQ(item_number(current_item), 1);
    EXPECT_TRUE(digit_buffer.empty());
}

TEST_F(SettingsScreen, TheCallerSeesTheSameScreen) {
    // The caller's line has to be there before draw(), as the checks read what that drawing sent.
    go_remote();
    draw();
    // Every row reaches the caller by cursor placement and the translated colours.
    EXPECT_NE(sent().find("\x1b[1;1H"), std::string::npos);
    // Looks for the cursor placement at row 3, column 30, where the value of item 1 starts, with a
    // colour sequence right behind it.
    const std::size_t value = sent().find("\x1b[3;30H\x1b[");
    ASSERT_NE(value, std::string::npos);
    // The first 'm' after the placement ends the colour sequence. If "mNight Owl" is found at that
    // same position, nothing stands between the colour and the name.
    EXPECT_EQ(sent().find("mNight Owl", value), sent().find('m', value + 8)) << "the value colour, then the value";
    EXPECT_NE(sent().find("Copyright (c) 2026 the Korven developers"), std::string::npos);
    EXPECT_EQ(sent().find("@X"), std::string::npos);
    EXPECT_EQ(sent().find("SECRET"), std::string::npos);
}

TEST_F(SettingsScreen, DigitsAndArrows) {
    struct Case {
        std::vector<uint8_t> keys;
        int item;
        const char* buffer;
        const char* field;
    };
    const uint8_t U = KEY_UP, D = KEY_DOWN, B = KEY_BACKSPACE;
    // A 1 selects item 1 at once but stays pending, as 10 to 14 may follow. A 5 after it would
    // make 15, which does not exist, so it is ignored and the 1 still waits: 1, 5, 9, 2 ends on
    // item 12. The digits 2 to 9 select and leave nothing pending, so 2, 1 ends on item 1 with a
    // new pending 1. A 0 alone does nothing. Arrows and Backspace drop the pending digit, and the
    // arrows wrap round between 1 and 14.
    const Case cases[] = {
        {{'1', '2'}, 12, "", "__"},
        {{'1', '5'}, 1, "1", "1_"},
        {{'1', U}, 14, "", "__"},
        {{'0'}, 1, "", "__"},
        {{'3', '0'}, 3, "", "__"},
        {{'3'}, 3, "", "__"},
        {{'9'}, 9, "", "__"},
        {{'1', '0'}, 10, "", "__"},
        {{'1', '1'}, 11, "", "__"},
        {{'1', '4'}, 14, "", "__"},
        {{'2', '1'}, 1, "1", "1_"},
        {{'1', '5', '9', '2'}, 12, "", "__"},
        {{'1', B}, 1, "", "__"},
        {{'5', B}, 5, "", "__"},
        {{'1', D}, 2, "", "__"},
        {{U}, 14, "", "__"},
        {{'1', '4', D}, 1, "", "__"},
        {{D, D, D}, 4, "", "__"},
        {{'7', 'x', KEY_HOME}, 7, "", "__"},
    };
    for (const Case& c : cases) {
        crt::clrscr();
        // Each case counts from item 1 with no digit pending; without this it would go on from
        // where the last one ended.
        reset_editor_state();
        draw();
        std::string name;
        for (uint8_t k : c.keys) {
            settings_key(k);
            // Builds the name of the case for failure messages; codes from 128 on are written as
            // numbers in angle brackets.
            name += k < 128 ? std::string(1, static_cast<char>(k)) : "<" + std::to_string(k) + ">";
        }
        EXPECT_EQ(item_number(current_item), c.item) << name;
        EXPECT_EQ(digit_buffer.str(), c.buffer) << name;
        EXPECT_EQ(highlighted_item(), c.item) << name << ": exactly one label is highlighted";
        EXPECT_EQ(field(), c.field) << name;
        // The cursor stands behind the pending digit: column 30 when there is none, 31 after a 1.
        EXPECT_EQ(cursor(), std::make_pair(30 + static_cast<int>(digit_buffer.size()), 18)) << name;
    }
}

TEST_F(SettingsScreen, PreviousItemFollowsTheMoves) {
    draw();
    press({'5'});
    EXPECT_EQ(item_number(previous_item), 1);
    press({KEY_DOWN});
    EXPECT_EQ(item_number(previous_item), 5);
    EXPECT_EQ(item_number(current_item), 6);
    press({'0'});
    EXPECT_EQ(item_number(previous_item), 5) << "an ignored digit moves nothing";
    press({'1', '3'});
    // The 1 had already moved from item 6 to item 1, and the 3 then moved on to 13, so the
    // previous item is 1 and not 6.
    EXPECT_EQ(item_number(previous_item), 1);
    EXPECT_EQ(item_number(current_item), 13);
}

TEST_F(SettingsScreen, PendingOneSurvivesEnterEscLeftAndRight) {
    // 1, Enter (item 1 opens), Esc in the input, Right, Left (nothing for a
    // text item), then 3: item 13.
    EXPECT_EQ(run_editor({"1", keys::ENTER, keys::ESC, keys::RIGHT, keys::LEFT, "3", keys::ESC}), 0);
    // Had any key in between dropped the pending 1, the 3 would have selected item 3.
    EXPECT_EQ(item_number(current_item), 13);
    EXPECT_EQ(highlighted_item(), 13);
    EXPECT_EQ(caller.user_name().str(), "Night Owl");
}

TEST_F(SettingsScreen, ClosedItemsShowDisabledAndIgnoreKeys) {
    const Item guarded[] = {Item::NAME, Item::LOCATION, Item::PHONE, Item::PASSWORD, Item::SCREEN_LENGTH,
                            Item::COMPUTER_TYPE, Item::HIDDEN, Item::LANGUAGE, Item::SENT_BY};
    for (Item item : guarded) {
        // The caller's level is 20, so 21 is the lowest guard that closes an item and 255 the
        // highest a byte can hold.
        for (uint8_t guard : {21, 255}) {
            // All guards go back to 0 first, so that only the item under test is closed in this
            // round.
            host.set_min_security_name(0);
            host.set_min_security_location(0);
            host.set_min_security_phone(0);
            host.set_min_security_password(0);
            host.set_min_security_screen_length(0);
            host.set_min_security_computer_type(0);
            host.set_min_security_hidden(0);
            host.set_min_security_language(0);
            host.set_min_security_sent_by(0);
            switch (item) {
                case Item::NAME: host.set_min_security_name(guard); break;
                case Item::LOCATION: host.set_min_security_location(guard); break;
                case Item::PHONE: host.set_min_security_phone(guard); break;
                case Item::PASSWORD: host.set_min_security_password(guard); break;
                case Item::SCREEN_LENGTH: host.set_min_security_screen_length(guard); break;
                case Item::COMPUTER_TYPE: host.set_min_security_computer_type(guard); break;
                case Item::HIDDEN: host.set_min_security_hidden(guard); break;
                case Item::LANGUAGE: host.set_min_security_language(guard); break;
                default: host.set_min_security_sent_by(guard); break;
            }
            crt::clrscr();
            reset_editor_state();
            draw();
            const int row = int(item) + 2;
            EXPECT_EQ(at(30, row, 9), "Disabled ") << int(item);
            EXPECT_EQ(attr(30, row), ATTR_DISABLED) << int(item);
            const CallerRecord before = caller;
            // These keys are bait: an input opened by mistake would read them, and the check for a
            // waiting key below would fail.
            feed({"typed", keys::ENTER});
            // Set directly instead of by digits, so the three keys pressed next are the only ones
            // sent to the item.
            current_item = item;
            press({KEY_ENTER, KEY_RIGHT, KEY_LEFT});
            EXPECT_EQ(caller.bytes, before.bytes) << int(item);
            EXPECT_FALSE(node_status_changed) << int(item);
            EXPECT_TRUE(keyboard::key_waiting()) << int(item) << ": no input was opened";
            EXPECT_EQ(at(29, row, 10), " Disabled ") << int(item);
            // The bait was not read and would otherwise be waiting in the next round.
            discard_input();
        }
    }
}

TEST_F(SettingsScreen, GuardEqualToTheLevelOpensTheItem) {
    // Equal to the caller's level: an item is closed only when its guard is higher.
    host.set_min_security_name(20);
    host.set_min_security_language(20);
    draw();
    EXPECT_EQ(at(30, 3, 9), "Night Owl");
    EXPECT_EQ(at(30, 14, 7), "English");
    press({'1', '2', KEY_RIGHT});
    EXPECT_EQ(caller.language(), 2);
    EXPECT_EQ(at(30, 14, 7), "Deutsch");
}

TEST_F(SettingsScreen, ItemsWithoutGuardAreAlwaysOpen) {
    // Two guards at their highest and a security level of 0 are the hardest conditions, and still
    // the five items below must step.
    for (auto set : {&HostConfig::set_min_security_name, &HostConfig::set_min_security_hidden})
        (host.*set)(255);
    caller.set_security_level(0);
    draw();
    // Each item is chosen by number and stepped once with Enter, so each value ends one step from
    // its start: YES to NO for items 7 and 8, NO to YES for 9, and protocol 1 to 2 for 13. Items
    // 11 and 13 need both digits before the Enter.
    press({'7', KEY_ENTER, '8', KEY_ENTER, '9', KEY_ENTER, '1', '1', KEY_ENTER, '1', '3', KEY_ENTER});
    EXPECT_FALSE(caller.screen_clears());
    EXPECT_FALSE(caller.ansi());
    EXPECT_TRUE(caller.file_lists_in_colour());
    EXPECT_FALSE(caller.mailscan_style());
    EXPECT_EQ(caller.protocol_number(), 2);
}

TEST_F(SettingsScreen, LeavingWithEsc) {
    // Four records, not ten: an update would make the file grow, so equal contents show that none
    // was made.
    const std::string four_records(4 * NodeRecord::size, '\x01');
    write_host_file("NODE.CFG", four_records);
    EXPECT_EQ(run_editor({"5", keys::RIGHT, keys::ESC}), 0);
    EXPECT_EQ(caller.screen_length(), 25);
    EXPECT_EQ(cursor().second, 20);
    EXPECT_EQ(read_host_file("NODE.CFG"), four_records) << "hidden was not changed: the node file stays";
}

TEST_F(SettingsScreen, LeavingAfterHiddenChangedRewritesTheNodeFile) {
    struct Case {
        std::vector<std::string> keys;
        bool hidden;
        uint8_t status;
    };
    // The second case turns hidden on with Enter and off again with Left. The value is back where
    // it was, but the file is still rewritten, because a change was made in between.
    const Case cases[] = {
        {{"1", "0", keys::ENTER, keys::ESC}, true, NODE_STATUS_HIDDEN},
        {{"1", "0", keys::ENTER, keys::LEFT, keys::ESC}, false, NODE_STATUS_VISIBLE},
    };
    for (const Case& c : cases) {
        write_host_file("NODE.CFG", std::string(4 * NodeRecord::size, '\0'));
        // Both the flag and its copy start as false, since the test checks that the editor moves
        // them together.
        caller.set_hidden_user(false);
        caller.set_hidden_copy(false);
        reset_editor_state();
        EXPECT_EQ(run_editor(c.keys), 0);
        EXPECT_EQ(caller.hidden_user(), c.hidden);
        EXPECT_EQ(caller.hidden_copy(), c.hidden);
        const std::string node = read_host_file("NODE.CFG");
        ASSERT_EQ(node.size(), 10 * NodeRecord::size) << "toggled twice still rewrites the file";
        // Offset 321 with no record offset is the status of record 0, so this check is for node
        // number 0.
        EXPECT_EQ(static_cast<uint8_t>(node[321]), c.status);
    }
}

// A key as the caller types it and the code get_key makes of it.
struct TypedKey {
    std::string bytes;
    uint8_t code;
};
const TypedKey T_UP{keys::UP, KEY_UP}, T_DOWN{keys::DOWN, KEY_DOWN}, T_RIGHT{keys::RIGHT, KEY_RIGHT},
    T_LEFT{keys::LEFT, KEY_LEFT}, T_ENTER{keys::ENTER, KEY_ENTER}, T_BACKSPACE{"\x08", KEY_BACKSPACE};
TypedKey digit_key(char d) { return TypedKey{std::string(1, d), static_cast<uint8_t>(d)}; }

// Joins the pattern to itself: ten digits repeated 300 times give 3000 keys. Zero times gives an
// empty list.
std::vector<TypedKey> repeated(const std::vector<TypedKey>& pattern, int times) {
    std::vector<TypedKey> v;
    for (int i = 0; i < times; ++i) v.insert(v.end(), pattern.begin(), pattern.end());
    return v;
}

// A cleared local screen in the start colour.
void fresh_screen() {
    // The colour is set before the clearing, as the cleared cells take the current attribute.
    crt::text_attr = 7;
    crt::clrscr();
    local_screen_init();
}

// Every cell of the local screen, character and attribute: what the caller
// sees too, since both get the same bytes.
std::string screen_cells() {
    // Two bytes a cell, row by row from the top left. On an 80-column screen a row takes 160 bytes
    // and the cell at x, y, counted from 0, starts at 2 * (80 * y + x); the tests below turn
    // offsets back into rows and columns by this.
    std::string s;
    for (uint8_t y = 0; y < crt::screen_rows(); ++y)
        for (uint8_t x = 0; x < crt::screen_cols(); ++x) {
            s += static_cast<char>(crt::char_at(x, y));
            s += static_cast<char>(crt::attr_at(x, y));
        }
    return s;
}

TEST_F(SettingsScreen, KeysTypedAheadAreDrawnOnceAndTheScreenEndsAsKeyByKey) {
    std::vector<TypedKey> digits;
    for (char d : std::string("0123456789")) digits.push_back(digit_key(d));
    const TypedKey ONE = digit_key('1');
    const struct {
        const char* what;
        std::vector<TypedKey> keys;
    } cases[] = {
        {"digits", repeated(digits, 300)},
        {"up and down", repeated({T_UP, T_UP, T_DOWN}, 1000)},
        {"a pending one with moves, digits and backspace",
         repeated({ONE, T_UP, ONE, digit_key('2'), T_DOWN, ONE, T_BACKSPACE, digit_key('3'), ONE, digit_key('5'),
                   T_DOWN, ONE},
                  250)},
        {"values stepped between moves", repeated({T_DOWN, T_RIGHT, T_RIGHT, T_LEFT}, 300)},
        {"a value stepped with Enter", repeated({digit_key('7'), T_ENTER, T_ENTER, T_DOWN}, 300)},
    };
    // Both runs of each case start from this copy, because the keys change the caller's values and
    // the two results are compared.
    const CallerRecord start_caller = caller;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_host_file("NODE.CFG", std::string(4 * NodeRecord::size, '\0'));
        // Key by key: each drawn before the next comes.
        caller = start_caller;
        reset_editor_state();
        fresh_screen();
        go_remote();
        draw();
        // The size of one full drawing, the yardstick for the run with the keys typed ahead.
        const std::size_t first_screen = sent().size();
        // Counts the keys that may change a value; each allows 64 more bytes in the check at the
        // end. The 3000 digits have none, so they may add only 256 bytes to one full drawing.
        int acting = 0;
        std::string typed;
        for (const TypedKey& k : c.keys) {
            settings_key(k.code);
            // The same keys as the caller's terminal sends them, for the second run; an arrow is
            // several bytes there but one code here.
            typed += k.bytes;
            acting += k.code == KEY_RIGHT || k.code == KEY_LEFT || k.code == KEY_ENTER;
        }
        // Taken before any Esc. The second run does end with Esc, so leaving may move the cursor
        // but must not change a cell.
        const std::string key_by_key = screen_cells();
        const CallerRecord key_by_key_caller = caller;

        // All typed ahead by a caller: the loop takes them as they come.
        caller = start_caller;
        fresh_screen();
        // The closing Esc is what ends the loop; without it the editor would go on waiting for
        // keys.
        go_remote().type(typed + keys::ESC);
        EXPECT_EQ(halt_code_of([] { run_settings_editor(); }), 0);
        EXPECT_EQ(cursor(), std::make_pair(1, 20));
        const std::string cells = screen_cells();
        // Offset of the first byte that differs, for the message. Offset 325 is in cell 162,
        // counted from 0, which is column 162 % 80 + 1 = 3 and row 162 / 80 + 1 = 3.
        const auto differ = std::mismatch(cells.begin(), cells.end(), key_by_key.begin()).first - cells.begin();
        EXPECT_TRUE(cells == key_by_key) << "the screen differs from the one drawn key by key at column "
                                         << differ / 2 % 80 + 1 << ", row " << differ / 2 / 80 + 1;
        EXPECT_TRUE(image_bytes(caller) == image_bytes(key_by_key_caller));
        // The moves are drawn once; only the values the keys change are drawn as they change.
        EXPECT_LE(sent().size(), first_screen + 256 + 64 * acting) << c.keys.size() << " keys";
    }
}

// A caller whose terminal sends CR LF (or CR NUL) for Enter chooses an item
// by its number and steps it with Enter: once the editor has taken the keys
// that came, the item's label is highlighted on the screen and its value
// stepped, and no key is left waiting.
TEST_F(SettingsScreen, AnItemChosenAndSteppedWithEnterFromACrLfTerminalIsDrawn) {
    const CallerRecord start_caller = caller;
    // The length is given for CR NUL because a plain literal would end at the zero byte and leave
    // only the CR.
    for (const std::string& enter : {std::string("\r\n"), std::string("\r\0", 2)}) {
        SCOPED_TRACE(testing::PrintToString(enter));
        caller = start_caller;
        reset_editor_state();
        fresh_screen();
        CallerLine& caller_line = go_remote();
        draw();
        caller_line.type("7" + enter);
        // Two reads for three bytes: the first takes the 7, the second the CR. The LF or NUL
        // behind it must not count as a key of its own, which the last check confirms.
        EXPECT_EQ(settings_key(get_key()), true);
        EXPECT_EQ(settings_key(get_key()), true);
        EXPECT_EQ(highlighted_item(), 7);
        // Item 7 is in row 9; one Enter has stepped it from YES to NO, and a second would have
        // brought YES back.
        EXPECT_EQ(at(30, 9, 6), "yes/NO");
        EXPECT_FALSE(key_available());
    }
}

// After the sysop's chat the screen is drawn again on both sides as it
// stood: the highlighted item, a pending digit, an open input with its text
// and cursor. It then ends as it would have without the chat.
TEST_F(SettingsScreen, DrawnAgainAfterTheSysopsChat) {
    // The literal is split because c is a hexadecimal digit: written together, "\x1bc" would be
    // read as a single escape.
    const std::string ALT_C = "\x1b" "c", ALT_H = "\x1b" "h";
    std::string long_chat;
    // Thirty lines are more than the 25 rows of the screen, so nothing of the editor is left on it
    // when the chat ends.
    for (int i = 1; i <= 30; ++i) long_chat += "chat line " + std::to_string(i) + "\r\n";
    write_host_file("CHATSTART.ASC", "\x1b[2J" + long_chat);
    write_host_file("CHATEND.ASC", "Chat ends\r\n");
    // The second list of keys is the first without the chat, and both must give the same location
    // and password. In the open input, Left goes back onto the Y and Z replaces it, so the text
    // ends in XZ. At the hang-up the input was never confirmed with Enter, so the old location
    // stays.
    const struct {
        const char* what;
        std::vector<std::string> with_chat, without;
        std::string location, password;
    } cases[] = {
        {"an item selected", {"3", ALT_C, "hi", keys::ESC, keys::ESC}, {"3", keys::ESC}, "Harbour Town", "SECRET"},
        {"a digit pending", {"1", ALT_C, "hi", keys::ESC, "2", keys::ESC}, {"1", "2", keys::ESC}, "Harbour Town",
         "SECRET"},
        {"an input open", {"2", keys::ENTER, "XY", keys::LEFT, ALT_C, "hi", keys::ESC, "Z", keys::ENTER, keys::ESC},
         {"2", keys::ENTER, "XY", keys::LEFT, "Z", keys::ENTER, keys::ESC}, "Harbour TownXZ", "SECRET"},
        {"a password input open", {"4", keys::ENTER, "ab", ALT_C, "hi", keys::ESC, "c", keys::ENTER, keys::ESC},
         {"4", keys::ENTER, "ab", "c", keys::ENTER, keys::ESC}, "Harbour Town", "SECRETabc"},
        {"an input still open at the hang-up", {"2", keys::ENTER, "XY", keys::LEFT, ALT_C, "hi", keys::ESC, "Z", ALT_H},
         {"2", keys::ENTER, "XY", keys::LEFT, "Z", ALT_H}, "Harbour Town", "SECRET"},
    };
    install_sysop_hotkeys();
    const CallerRecord start_caller = caller;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string cells[2];
        std::pair<int, int> cursor_at[2];
        CallerRecord record[2];
        // Run 0 has the chat and run 1 does not; both start from the same record, editor state and
        // cleared screen, so any difference at the end comes from the chat.
        for (int run = 0; run < 2; ++run) {
            caller = start_caller;
            reset_editor_state();
            fresh_screen();
            CallerLine& caller_line = go_remote();
            EXPECT_EQ(run_editor(run == 0 ? c.with_chat : c.without), 0);
            cells[run] = screen_cells();
            cursor_at[run] = cursor();
            record[run] = caller;
            if (run == 0) {
                // Only what follows the end of the chat is searched, as the title was also sent by
                // the first drawing.
                const std::size_t chat_end = caller_line.sent.find("Chat ends\r\n");
                ASSERT_NE(chat_end, std::string::npos);
                const std::string after = caller_line.sent.substr(chat_end);
                EXPECT_NE(after.find("\x1b[2J\x1b[1;1H"), std::string::npos) << "the caller's screen is drawn again";
                EXPECT_NE(after.find("Copyright (c) 2026 the Korven developers"), std::string::npos);
            }
        }
        // Runs only if the screens differ, and then compares row by row, so a failure names the
        // row instead of printing both screens whole.
        for (int y = 0; y < 25 && cells[0] != cells[1]; ++y) {
            const std::size_t row = static_cast<std::size_t>(y) * 160;
            EXPECT_EQ(cells[0].substr(row, 160), cells[1].substr(row, 160)) << "row " << y + 1;
        }
        EXPECT_EQ(cursor_at[0], cursor_at[1]);
        for (const CallerRecord& r : record) {
            EXPECT_EQ(r.location().str(), c.location);
            EXPECT_EQ(r.password().str(), c.password);
        }
    }
    // Hooks are global and would outlive the test, so both are taken out for the tests that
    // follow.
    set_screen_redraw_hook(nullptr);
    set_sysop_key_hook(nullptr);
}

}  // namespace
