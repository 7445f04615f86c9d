/*
 * Checks the table behind the settings screen: the numbering of its items, stepping from one to
 * the next with wrap-around, and the security guards that close an item. The number is the common
 * key, from which both the screen row and the place in settings_items follow.
 */
#include "editor/settings_items.h"

#include <gtest/gtest.h>

#include "editor/editor_fixture.h"

namespace {

class SettingsItems : public EditorTest {};

TEST(ItemNumbers, OnlyOneToFourteenNameAnItem) {
    for (int n : {-1, 0, 15, 19, 255, 256, 1000}) EXPECT_FALSE(item_numbered(n).has_value()) << n;
    for (int n = 1; n <= 14; ++n) {
        const std::optional<Item> item = item_numbered(n);
        ASSERT_TRUE(item.has_value()) << n;
        EXPECT_EQ(item_number(*item), n);
        EXPECT_EQ(item_number(settings_item(*item).item), n);
        // Items start on row 3, so item 1 is on row 3 and item 14 on row 16.
        EXPECT_EQ(item_row(*item), n + 2);
    }
    ASSERT_EQ(settings_items().size(), 14u);
    // The list is in number order without gaps, so item n is found at index n - 1.
    for (std::size_t k = 0; k < 14; ++k) EXPECT_EQ(item_number(settings_items()[k].item), k + 1);
}

TEST(ItemNumbers, StepsWrapRound) {
    struct Case {
        Item from;
        int step;
        Item to;
    };
    // Both ends are covered: 14 + 1 gives 1 and 1 - 1 gives 14, while 5 + 1 gives 6 as usual.
    const Case cases[] = {{Item::SENT_BY, +1, Item::NAME},   {Item::NAME, -1, Item::SENT_BY},
                          {Item::SCREEN_LENGTH, +1, Item::COMPUTER_TYPE}, {Item::SCREEN_LENGTH, -1, Item::PASSWORD},
                          {Item::PROTOCOL, +1, Item::SENT_BY}};
    for (const Case& c : cases)
        EXPECT_EQ(item_number(item_after(c.from, c.step)), item_number(c.to)) << int(c.from) << " " << c.step;
}

// Each guard closes its own item and no other.
TEST_F(SettingsItems, EachGuardClosesOnlyItsItem) {
    struct Case {
        void (HostConfig::*set)(uint8_t);
        Item item;
    };
    const Case cases[] = {
        {&HostConfig::set_min_security_name, Item::NAME},
        {&HostConfig::set_min_security_location, Item::LOCATION},
        {&HostConfig::set_min_security_phone, Item::PHONE},
        {&HostConfig::set_min_security_password, Item::PASSWORD},
        {&HostConfig::set_min_security_screen_length, Item::SCREEN_LENGTH},
        {&HostConfig::set_min_security_computer_type, Item::COMPUTER_TYPE},
        {&HostConfig::set_min_security_hidden, Item::HIDDEN},
        {&HostConfig::set_min_security_language, Item::LANGUAGE},
        {&HostConfig::set_min_security_sent_by, Item::SENT_BY},
    };
    caller.set_security_level(20);
    for (const Case& c : cases) {
        // All guards go back to 0 first, since the case before left its own at 20.
        for (const Case& other : cases) (host.*other.set)(0);
        (host.*c.set)(21);
        // The check runs over all 14 items, so the five that have no guard in the table above must
        // stay open too. A guard of 21 closes its item to a caller at level 20; the equal guard
        // set afterwards opens it again.
        for (const SettingsItem& s : settings_items())
            EXPECT_EQ(item_open(s.item), s.item != c.item) << "guard of " << int(c.item) << ", item " << int(s.item);
        (host.*c.set)(20);
        EXPECT_TRUE(item_open(c.item)) << int(c.item);
    }
}

}  // namespace
