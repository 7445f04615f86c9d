/*
 * Acts on editor items while an event log is open and compares what reaches calls.log. The fixture
 * opens the log before the screen is drawn and closes it before the base fixture is torn down.
 * Tests that open a text input feed its keys first, then act on the items, and then read the log
 * back through lines(), so the expected strings begin at "caller: ".
 */
#include "editor/item_log.h"

#include <gtest/gtest.h>

#include "console/keys.h"
#include "editor/editor_fixture.h"
#include "editor/item_actions.h"
#include "machine/core/event_log.h"

namespace {

class ItemLog : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        std::string why;
        ASSERT_TRUE(open_log_file(host_file("calls.log"), why)) << why;
        draw();
    }
    void TearDown() override {
        close_event_log();
        EditorTest::TearDown();
    }
    // The texts of the log's lines so far.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        // find() gives the first ": ", so only the part in front of the message is dropped and the
        // later "caller: " stays in the text.
        for (const std::string& text : host_file_lines("calls.log")) out.push_back(text.substr(text.find(": ") + 2));
        return out;
    }
};

TEST_F(ItemLog, EachKindGivesItsOldAndNewValueByTheBuiltInName) {
    // The label on the screen is changed, yet the expected line still says Screen Clears: the log
    // takes the built-in name, not the label of the look.
    editor_look.item_labels[item_number(Item::SCREEN_CLEARS)] = "Bildschirm loeschen";
    struct Case {
        Item item;
        uint8_t key;
        std::string line;
    };
    const Case cases[] = {
        {Item::SCREEN_CLEARS, KEY_RIGHT, "caller: Screen Clears \"yes\" -> \"no\""},
        {Item::SCREEN_LENGTH, KEY_RIGHT, "caller: Length Of Screen \"24\" -> \"25\""},
        {Item::COMPUTER_TYPE, KEY_RIGHT, "caller: Computer Type \"Amiga\" -> \"Atari ST\""},
        {Item::MAILSCAN, KEY_ENTER, "caller: Mailscan \"Original mv/r\" -> \"/R like style\""},
        {Item::LANGUAGE, KEY_LEFT, "caller: Language \"English\" -> \"Svenska\""},
        {Item::PROTOCOL, KEY_RIGHT, "caller: TransferProtocol \"Zmodem\" -> \"Ymodem\""},
    };
    std::vector<std::string> want;
    for (const Case& c : cases) {
        act_on_item(c.item, c.key);
        want.push_back(c.line);
    }
    EXPECT_EQ(lines(), want);
}

TEST_F(ItemLog, TextsAreQuotedAndAMaskedOneIsOnlyChanged) {
    // Twelve deletes empty "Harbour Town" and six empty "SECRET" before the new text is typed;
    // with fewer, old letters would stay in front of it.
    feed({std::string(12, '\x7f') + "Lee Shore\r", std::string(6, '\x7f') + "GLOWWORM\r"});
    act_on_item(Item::LOCATION, KEY_ENTER);
    act_on_item(Item::PASSWORD, KEY_ENTER);
    EXPECT_EQ(lines(), (std::vector<std::string>{"caller: Location Or Group \"Harbour Town\" -> \"Lee Shore\"",
                                                 "caller: Password changed"}));
    // The whole file is searched instead of lines(), so a password in the dropped part of a line
    // would be found too.
    const std::string log = read_host_file("calls.log");
    EXPECT_EQ(log.find("GLOWWORM"), std::string::npos);
    EXPECT_EQ(log.find("SECRET"), std::string::npos);
}

TEST_F(ItemLog, NothingChangedGivesNoLine) {
    feed({"\x1b", "\r", "\r"});
    act_on_item(Item::LOCATION, KEY_ENTER);   // Esc keeps the old text
    act_on_item(Item::PHONE, KEY_ENTER);      // Enter on the same text
    act_on_item(Item::PASSWORD, KEY_ENTER);
    act_on_item(Item::SCREEN_CLEARS, KEY_UP);   // a key the item does not take
    EXPECT_EQ(lines(), std::vector<std::string>{});
}

}  // namespace
