/*
 * Checks what Enter, Right and Left do to the items of the settings screen. The step functions
 * that compute the next number are tested alone with tables of values. The other tests draw the
 * screen, send keys to act_on_item and compare both the caller's record and the cells on the
 * screen, since an action has to change the two together. Text items also read typed keys, so
 * those keys must be queued before the action starts.
 */
#include "editor/item_actions.h"

#include <gtest/gtest.h>

#include "console/keys.h"
#include "editor/editor_fixture.h"
#include "editor/item_steps.h"
#include "editor/settings_items.h"

namespace {

const uint8_t E = KEY_ENTER, R = KEY_RIGHT, L = KEY_LEFT;

// Used in failure messages; a key other than Enter or Right is named Left, which holds for the
// three keys used here.
std::string key_name(uint8_t k) { return k == E ? "Enter" : k == R ? "Right" : "Left"; }

// The caller's record is not reset between calls of act, so a test can carry a value from one call
// to the next.
class ItemActions : public EditorTest {
protected:
    // Draws the screen, then acts on item with each key.
    void act(Item item, std::initializer_list<uint8_t> codes) {
        crt::clrscr();
        reset_editor_state();
        // Drawing loads the configuration again, so a test must write its KORVEN.INI or language
        // file before it calls act, and changes made directly to editor_look would not last.
        draw();
        for (uint8_t k : codes) act_on_item(item, k);
    }
};

// Right and Enter count up and wrap from 50 to 1, Left counts down and wraps from 1 to 50. Stored
// values outside 1 to 50 are not forced into range: 60 stays 60 on the way up and becomes 59 on
// the way down, while 0 stays 0 on Left and becomes 1 on Right.
TEST(ItemSteps, ScreenLength) {
    struct Case {
        uint16_t from;
        uint8_t key;
        uint16_t to;
    };
    const Case cases[] = {
        {50, R, 1}, {50, E, 1}, {1, L, 50}, {24, E, 25}, {24, R, 25}, {24, L, 23}, {49, R, 50},
        {2, L, 1},  {0, L, 0},  {0, R, 1},  {0, E, 1},   {60, R, 60}, {60, E, 60}, {60, L, 59},
        {51, L, 50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(next_screen_length(c.from, c.key), c.to) << c.from << " " << key_name(c.key);
}

// The range is 0 to last, and Right or Enter from last or above gives 0. Left has three special
// cases: 0 wraps to last, a value past the table such as 25 goes to last, and an entry inside the
// table but above last goes to 0, so 7 with last 3 gives 0.
TEST(ItemSteps, ComputerType) {
    struct Case {
        int from;
        uint8_t key;
        int last;
        int to;
    };
    const Case cases[] = {
        {3, R, 3, 0},  {3, E, 3, 0},   {0, L, 3, 3},  {1, R, 3, 2},  {2, L, 3, 1},  {0, R, 0, 0},
        {0, L, 0, 0},  {20, R, 20, 0}, {0, L, 20, 20}, {25, R, 3, 0}, {25, E, 3, 0}, {25, L, 3, 3},
        {21, L, 20, 20}, {7, L, 3, 0}, {7, R, 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(next_computer_type(c.from, c.key, c.last), c.to) << c.from << " " << key_name(c.key) << " of 0.." << c.last;
}

// The range is 1 to last, and Right or Enter from last or above gives 1. Left from 0, 1 or a value
// above 10 gives last. Between last and 10 it steps down by one, so 7 with last 3 gives 6, where
// the computer type would jump to 0.
TEST(ItemSteps, LanguageAndProtocol) {
    struct Case {
        int from;
        uint8_t key;
        int last;
        int to;
    };
    const Case cases[] = {
        {3, R, 3, 1},  {3, E, 3, 1}, {1, L, 3, 3},  {1, R, 3, 2},  {2, L, 3, 1}, {1, R, 1, 1}, {1, L, 1, 1},
        {10, R, 10, 1}, {1, L, 10, 10}, {0, R, 3, 1}, {0, E, 3, 1}, {0, L, 3, 3}, {11, R, 3, 1}, {11, L, 3, 3},
        {255, L, 10, 10}, {7, L, 3, 6}, {7, R, 3, 1}, {5, L, 3, 4}, {4, L, 3, 3}, {4, E, 3, 1}, {10, L, 3, 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(next_choice(c.from, c.key, c.last), c.to) << c.from << " " << key_name(c.key) << " of 1.." << c.last;
}

// The last usable entry is the one before the first empty name. The fixture names computer types 0
// to 3, so a name at 5 does not count while 4 is empty.
TEST_F(ItemActions, TableLengthsStopAtTheFirstGap) {
    host.set_computer_type_name(5, "After a gap");
    EXPECT_EQ(computer_type_last(), 3);
    for (int k = 0; k <= 20; ++k) host.set_computer_type_name(k, "T" + std::to_string(k));
    EXPECT_EQ(computer_type_last(), 20);
    // The first entry is not tested for a name. With 0 empty the result stays 20, and when 1 is
    // emptied too it drops to 0, never below.
    host.set_computer_type_name(0, "");
    EXPECT_EQ(computer_type_last(), 20) << "entry 0 always counts";
    host.set_computer_type_name(1, "");
    EXPECT_EQ(computer_type_last(), 0);

    host.set_language_name(5, "After a gap");
    EXPECT_EQ(language_last(), 3);
    host.set_language_name(1, "");
    EXPECT_EQ(language_last(), 3) << "name 1 always counts";
    for (int k = 1; k <= 10; ++k) host.set_language_name(k, "L" + std::to_string(k));
    EXPECT_EQ(language_last(), 10);
    // The protocol count comes from the names in editor_look, so the configuration must be loaded
    // first; the other two counts read the host record.
    load_editor_config();
    EXPECT_EQ(protocol_last(), 4);
}

TEST_F(ItemActions, ComputerTypesWrapBeforeTheEmptyEntry) {
    host.set_computer_type_name(5, "Never shown");
    caller.set_computer_type(3);
    act(Item::COMPUTER_TYPE, {R});
    EXPECT_EQ(caller.computer_type(), 0);
    // The 12 characters of Commodore 64 were drawn here before, so the 10 blanks after IBM PC show
    // that no tail is left.
    EXPECT_EQ(at(30, 8, 16), "IBM PC" + std::string(10, ' ')) << "the longer name is wiped";
    act(Item::COMPUTER_TYPE, {L});
    EXPECT_EQ(caller.computer_type(), 3);
    EXPECT_EQ(at(30, 8, 12), "Commodore 64");
    // Two presses go from 3 to 0 and then to 1.
    act(Item::COMPUTER_TYPE, {E, E});
    EXPECT_EQ(caller.computer_type(), 1);
}

// A stored value past the table is shown as its number, such as 25, and one inside the table
// without a name is shown blank. The first key then follows the step rules from that value.
TEST_F(ItemActions, StoredValuesOutsideTheTables) {
    struct Case {
        Item item;
        int value;
        const char* shown;
        uint8_t key;
        int after;
        const char* shown_after;
    };
    const Case cases[] = {
        {Item::COMPUTER_TYPE, 25, "25", R, 0, "IBM PC"},
        {Item::COMPUTER_TYPE, 25, "25", E, 0, "IBM PC"},
        {Item::COMPUTER_TYPE, 25, "25", L, 3, "Commodore 64"},
        {Item::COMPUTER_TYPE, 7, "", L, 0, "IBM PC"},
        {Item::LANGUAGE, 0, "0", R, 1, "English"},
        {Item::LANGUAGE, 0, "0", L, 3, "Svenska"},
        {Item::LANGUAGE, 11, "11", E, 1, "English"},
        {Item::LANGUAGE, 11, "11", L, 3, "Svenska"},
        {Item::LANGUAGE, 7, "", L, 6, "                    "},   // above the named ones: one less, still unnamed
        {Item::LANGUAGE, 4, "", L, 3, "Svenska"},
        {Item::PROTOCOL, 0, "0", E, 1, "Zmodem"},
        {Item::PROTOCOL, 200, "200", L, 4, "Kermit"},
    };
    for (const Case& c : cases) {
        if (c.item == Item::COMPUTER_TYPE) caller.set_computer_type(static_cast<uint16_t>(c.value));
        if (c.item == Item::LANGUAGE) caller.set_language(static_cast<uint8_t>(c.value));
        if (c.item == Item::PROTOCOL) caller.set_protocol_number(static_cast<uint8_t>(c.value));
        // No keys: this draws the stored value so that it can be checked before the key changes
        // it.
        act(c.item, {});
        const int row = int(c.item) + 2;
        const std::string shown = c.shown;
        // One cell more than the text is compared, so extra characters after it fail, and an empty
        // text still checks one blank cell.
        EXPECT_EQ(at(30, row, static_cast<int>(shown.size()) + 1), shown + " ") << int(c.item) << " " << c.value;
        act_on_item(c.item, c.key);
        const int now = c.item == Item::COMPUTER_TYPE ? caller.computer_type()
                        : c.item == Item::LANGUAGE    ? caller.language()
                                                      : caller.protocol_number();
        EXPECT_EQ(now, c.after) << int(c.item) << " " << c.value << " " << key_name(c.key);
        const std::string after = c.shown_after;
        EXPECT_EQ(at(30, row, static_cast<int>(after.size())), after) << int(c.item) << " " << c.value;
    }
}

TEST_F(ItemActions, LanguageAndProtocolWrapAndPad) {
    caller.set_language(3);
    act(Item::LANGUAGE, {R});
    EXPECT_EQ(caller.language(), 1);
    EXPECT_EQ(at(30, 14, 21), "English" + std::string(14, ' '));
    // The value starts at column 30, so its 20 cells end at column 49.
    EXPECT_EQ(attr(49, 14), ATTR_VALUE) << "padded to 20 in the value colour";
    act(Item::LANGUAGE, {L});
    EXPECT_EQ(caller.language(), 3);
    caller.set_protocol_number(4);
    act(Item::PROTOCOL, {E});
    EXPECT_EQ(caller.protocol_number(), 1);
    // Left from 1 wraps to 4, and the second Left gives 3.
    act(Item::PROTOCOL, {L, L});
    EXPECT_EQ(caller.protocol_number(), 3);
    EXPECT_EQ(at(30, 15, 7), "Xmodem ");
}

TEST_F(ItemActions, ScreenLengthOnScreen) {
    struct Case {
        uint16_t from;
        uint8_t key;
        uint16_t to;
        const char* shown;
    };
    // The number takes three cells, with a blank in front of a single digit. Going from 100 to 99
    // shows that the third digit is wiped.
    const Case cases[] = {{50, R, 1, " 1 "}, {1, L, 50, "50 "}, {9, R, 10, "10 "}, {100, L, 99, "99 "},
                          {0, L, 0, " 0 "}};
    for (const Case& c : cases) {
        caller.set_screen_length(c.from);
        act(Item::SCREEN_LENGTH, {c.key});
        EXPECT_EQ(caller.screen_length(), c.to) << c.from;
        EXPECT_EQ(at(30, 7, 3), c.shown) << c.from;
        // After an action the cursor is back in the item-number field.
        EXPECT_EQ(cursor(), std::make_pair(30, 18));
    }
}

// All three keys toggle a switch. The record keeps its value from key to key, so both directions
// are covered: an item that starts on goes off, on and off.
TEST_F(ItemActions, OnOffItems) {
    struct Case {
        Item item;
        bool (CallerRecord::*get)() const;
    };
    const Case cases[] = {{Item::SCREEN_CLEARS, &CallerRecord::screen_clears},
                          {Item::ANSI, &CallerRecord::ansi},
                          {Item::COLOUR_LISTS, &CallerRecord::file_lists_in_colour},
                          {Item::HIDDEN, &CallerRecord::hidden_user}};
    for (const Case& c : cases) {
        for (uint8_t key : {E, R, L}) {
            const bool before = (caller.*c.get)();
            act(c.item, {key});
            const int row = int(c.item) + 2;
            EXPECT_EQ((caller.*c.get)(), !before) << int(c.item) << " " << key_name(key);
            // The word in force is in capitals, so a switch that was on now shows yes/NO.
            EXPECT_EQ(at(30, row, 6), before ? "yes/NO" : "YES/no") << int(c.item);
            EXPECT_EQ(attr(30, row), ATTR_VALUE);
        }
    }
    // Three toggles have left the caller's ANSI setting off by now, but the setting in the record
    // must not change how the door draws during this call.
    EXPECT_TRUE(ansi_enabled) << "the door's own ANSI stays";
}

// A nonzero byte counts as on. Toggling has to go through true and false: flipping bits of 0x80
// would leave other bits set, and the record would not get a plain 0 or 1.
TEST_F(ItemActions, OnOffFlagsAreWrittenAsOneAndZero) {
    caller.set_byte(1187, 0x80);   // screen_clears, on as the host may write it
    act(Item::SCREEN_CLEARS, {E});
    EXPECT_EQ(caller.byte_at(1187), 0);
    act(Item::SCREEN_CLEARS, {E});
    EXPECT_EQ(caller.byte_at(1187), 1);
}

TEST_F(ItemActions, HiddenMarksTheNodeStatus) {
    // Drawing the item alone must not mark the node status as changed.
    act(Item::HIDDEN, {});
    EXPECT_FALSE(node_status_changed);
    act_on_item(Item::HIDDEN, E);
    EXPECT_TRUE(caller.hidden_user());
    // The record holds the hidden setting twice, and both places must change together.
    EXPECT_TRUE(caller.hidden_copy());
    EXPECT_TRUE(node_status_changed);
    // act_on_item is called directly from here on, because act would reset the editor state
    // between the two toggles.
    act_on_item(Item::HIDDEN, R);
    EXPECT_FALSE(caller.hidden_user());
    EXPECT_FALSE(caller.hidden_copy());
    EXPECT_TRUE(node_status_changed) << "toggled back, still changed";
}

TEST_F(ItemActions, SwitchWordsFromTheLanguageFile) {
    std::string lang = "[x]\n";
    // The 15 filler lines are the 14 labels and the disabled text, so the next two lines are the
    // words for yes and no.
    for (int k = 0; k < 15; ++k) lang += "x\n";
    lang += "YES=Ja\nNO=Nein\n";
    write_host_file("KORVEN.L01", lang);
    act(Item::ANSI, {});
    // The file says Ja and Nein; the capitals and small letters on the screen come from the state
    // of the switch, not from the file.
    EXPECT_EQ(at(30, 10, 7), "JA/nein");
    act_on_item(Item::ANSI, E);
    EXPECT_EQ(at(30, 10, 7), "ja/NEIN");
}

TEST_F(ItemActions, MailscanStyle) {
    act(Item::MAILSCAN, {E});
    EXPECT_FALSE(caller.mailscan_style());
    EXPECT_EQ(at(30, 13, 13), "/R like style");
    // There are two styles, so Left toggles just as Enter does.
    act_on_item(Item::MAILSCAN, L);
    EXPECT_TRUE(caller.mailscan_style());
    EXPECT_EQ(at(30, 13, 13), "Original mv/r");
}

TEST_F(ItemActions, StyleLabelsFromTheLanguageFileArePadded) {
    std::string lang = "[x]\n";
    // The 17 filler lines reach past the words for yes and no, to the two style labels.
    for (int k = 0; k < 17; ++k) lang += "x\n";
    lang += "S1=Classic\nS2=Threaded\n";
    write_host_file("KORVEN.L01", lang);
    act(Item::MAILSCAN, {});
    EXPECT_EQ(at(30, 13, 7), "Classic");
    // Columns 30 to 69 are the 40 padded cells, and column 70 must keep another colour.
    EXPECT_EQ(attr(69, 13), ATTR_VALUE) << "40 characters in the value colour";
    EXPECT_NE(attr(70, 13), ATTR_VALUE);
}

TEST_F(ItemActions, TextItemStoresWhatWasTyped) {
    // The input opens with the old text in it. Harbour Town has 12 characters, so 12 backspaces
    // empty the field before the new text.
    feed({std::string(12, '\x7f') + "Lighthouse Point", keys::ENTER});
    act(Item::LOCATION, {E});
    EXPECT_EQ(caller.location().str(), "Lighthouse Point");
    EXPECT_EQ(at(29, 4, 32), " Lighthouse Point" + std::string(15, ' ')) << "the brackets are wiped";
    EXPECT_EQ(cursor(), std::make_pair(30, 18));
}

TEST_F(ItemActions, EscInsideTheInputKeepsTheOldValue) {
    // Esc is a piece of its own so that it arrives as a lone key and not as the start of a cursor
    // key sequence.
    feed({"XYZ", keys::ESC});
    act(Item::LOCATION, {E});
    EXPECT_EQ(caller.location().str(), "Harbour Town");
    EXPECT_EQ(at(29, 4, 32), " Harbour Town" + std::string(19, ' '));
    EXPECT_FALSE(screen_shows("XYZ"));
}

TEST_F(ItemActions, TextItemsTakeOnlyEnter) {
    feed({"typed", keys::ENTER});
    act(Item::NAME, {R, L});
    EXPECT_EQ(caller.user_name().str(), "Night Owl");
    // The queued keys are still there, which shows that Right and Left did not open the input at
    // all.
    EXPECT_TRUE(keyboard::key_waiting());
}

TEST_F(ItemActions, TextWidths) {
    struct Case {
        Item item;
        PString (CallerRecord::*get)() const;
        std::size_t width;
    };
    const Case cases[] = {{Item::NAME, &CallerRecord::user_name, 30},
                          {Item::PHONE, &CallerRecord::phone_number, 15},
                          {Item::SENT_BY, &CallerRecord::sent_by, 45}};
    for (const Case& c : cases) {
        // The 30 backspaces are more than the longest old value needs, and 61 characters overfill
        // the widest field. In a full field a further character replaces the last one, so a width
        // of 30 ends as 29 times w and then z.
        feed({std::string(30, '\x7f') + std::string(60, 'w') + "z", keys::ENTER});
        act(c.item, {E});
        EXPECT_EQ((caller.*c.get)().str(), std::string(c.width - 1, 'w') + "z") << int(c.item);
    }
}

TEST_F(ItemActions, InputFieldUsesTheFillCharacter) {
    std::string ini = FIXTURE_INI;
    ini.replace(ini.find("FILL=250"), 8, "FILL=65");
    write_host_file("KORVEN.INI", ini);
    go_remote();
    line->type(keys::ENTER);
    act(Item::NAME, {E});
    // The field goes out once in brackets padded with blanks, and its text also goes out padded
    // with the fill. Night Owl has 9 characters, so 21 more make up the width of 30.
    EXPECT_NE(sent().find("[Night Owl" + std::string(21, ' ') + "]"), std::string::npos);
    EXPECT_NE(sent().find("Night Owl" + std::string(21, 'A')), std::string::npos);
}

TEST_F(ItemActions, PasswordIsMaskedAndDated) {
    go_remote();
    // Six backspaces remove the old password, which the mask below shows to be six characters
    // long.
    line->type(std::string(6, '\x08') + "abc" + keys::ENTER);
    act(Item::PASSWORD, {});
    EXPECT_EQ(at(30, 6, 7), "?????? ");
    act_on_item(Item::PASSWORD, E);
    EXPECT_EQ(caller.password().str(), "abc");
    EXPECT_EQ(caller.password_date().str(), "14-03-26");
    // The mask follows the length of the new password, three marks, and the blanks cover the rest
    // of the old mask and both brackets.
    EXPECT_EQ(at(29, 6, 18), " ???" + std::string(14, ' '));
    EXPECT_NE(sent().find("[??????" + std::string(9, ' ') + "]"), std::string::npos);
    // Neither the old password nor the typed one may reach the line as plain text; the caller gets
    // marks for both.
    EXPECT_EQ(sent().find("SECRET"), std::string::npos);
    EXPECT_EQ(sent().find("abc"), std::string::npos);
}

TEST_F(ItemActions, PasswordDateOnEveryEnterOnly) {
    clock().set(DateTime{2009, 1, 5, 1, 10, 5, 0, 0});   // within the call's hour
    // This text cannot come from the clock, so finding it later proves that the date was not
    // written.
    caller.set_password_date("old");
    feed({keys::ESC});
    act(Item::PASSWORD, {E});
    EXPECT_EQ(caller.password_date().str(), "old") << "Esc keeps the date";
    EXPECT_EQ(caller.password().str(), "SECRET");
    EXPECT_EQ(at(30, 6, 7), "?????? ");
    // Enter alone accepts the text already in the field. The date is then set from the clock as
    // day, month and two-digit year, although the password is the same.
    feed({keys::ENTER});
    act_on_item(Item::PASSWORD, E);
    EXPECT_EQ(caller.password().str(), "SECRET");
    EXPECT_EQ(caller.password_date().str(), "05-01-09") << "an unchanged password is dated too";
}

}  // namespace
