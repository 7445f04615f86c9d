#include "machine/core/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("VEXLOR_TEST_SETTING"); }
};

TEST_F(SettingsTest, UnsetAndEmptyAreNoValue) {
    unsetenv("VEXLOR_TEST_SETTING");
    EXPECT_FALSE(settings::get("VEXLOR_TEST_SETTING").has_value());
    setenv("VEXLOR_TEST_SETTING", "", 1);
    EXPECT_FALSE(settings::get("VEXLOR_TEST_SETTING").has_value());
    setenv("VEXLOR_TEST_SETTING", "tcp:localhost:23", 1);
    EXPECT_EQ(settings::get("VEXLOR_TEST_SETTING"), "tcp:localhost:23");
}

TEST_F(SettingsTest, FlagsAcceptTheUsualWords) {
    struct Case {
        const char* value;
        bool result;
    } cases[] = {{"1", true}, {"yes", true}, {"ON", true}, {"True", true},
                 {"0", false}, {"no", false}, {"Off", false}, {"FALSE", false}};
    for (const auto& c : cases) {
        setenv("VEXLOR_TEST_SETTING", c.value, 1);
        EXPECT_EQ(settings::flag("VEXLOR_TEST_SETTING", !c.result), c.result) << c.value;
    }
    unsetenv("VEXLOR_TEST_SETTING");
    EXPECT_TRUE(settings::flag("VEXLOR_TEST_SETTING", true));
    EXPECT_FALSE(settings::flag("VEXLOR_TEST_SETTING", false));
}

TEST_F(SettingsTest, BadFlagStopsWithOneLineNamingIt) {
    setenv("VEXLOR_TEST_SETTING", "2", 1);
    EXPECT_EXIT(settings::flag("VEXLOR_TEST_SETTING", false), ::testing::ExitedWithCode(255),
                "^korven: VEXLOR_TEST_SETTING=2: accepts 1/0, yes/no, on/off, true/false\n$");
}

TEST_F(SettingsTest, BadValueNamesWhatIsAccepted) {
    EXPECT_EXIT(settings::bad_value("VEXLOR_UART", "8251", "8250, 16450, 16550 or 16550a"),
                ::testing::ExitedWithCode(255), "^korven: VEXLOR_UART=8251: accepts 8250, 16450, 16550 or 16550a\n$");
}

}  // namespace
