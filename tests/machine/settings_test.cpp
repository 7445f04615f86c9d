/*
 * Drives the settings functions through real environment variables and checks both what they
 * return and how they end the process. A rejected value exits instead of returning, so those cases
 * run in a child process, which also keeps their setenv calls out of the parent. The check_all
 * tests rely on a check registered at static initialization, and first clear the VEXLOR_
 * variables, since one bad inherited value would stop the run.
 */
#include "machine/core/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

// A check of the test's own, registered as a part of the machine registers one.
int test_checks_run = 0;
// The flag's result is dropped because only its exit on a bad value matters here; the counter
// shows that check_all called this check.
const settings::Check test_check{"VEXLOR_TEST_CHECKED", [](const char* name) {
    ++test_checks_run;
    (void)settings::flag(name, false);
}};

// Takes every VEXLOR_ setting out of the environment while it lives.
class NoSettings {
public:
    NoSettings() {
        // This pass only collects: unsetenv changes the environ array, so removing entries during
        // the walk could skip some of them.
        for (char** e = environ; e && *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("VEXLOR_", 0) != 0) continue;
            const auto eq = entry.find('=');
            // VEXLOR_UART=16450 is saved as the pair VEXLOR_UART and 16450; an entry without an
            // equals sign gets an empty value.
            saved_.emplace_back(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
        }
        for (auto& [name, value] : saved_) unsetenv(name.c_str());
    }
    ~NoSettings() {
        for (auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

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
        // The default is the opposite of the expected result, so a word that merely fell back to
        // it would fail: ON is asked with default false and must give true.
        EXPECT_EQ(settings::flag("VEXLOR_TEST_SETTING", !c.result), c.result) << c.value;
    }
    unsetenv("VEXLOR_TEST_SETTING");
    EXPECT_TRUE(settings::flag("VEXLOR_TEST_SETTING", true));
    EXPECT_FALSE(settings::flag("VEXLOR_TEST_SETTING", false));
}

TEST_F(SettingsTest, BadFlagStopsWithOneLineNamingIt) {
    setenv("VEXLOR_TEST_SETTING", "2", 1);
    EXPECT_EXIT(settings::flag("VEXLOR_TEST_SETTING", false), ::testing::ExitedWithCode(settings::BAD_SETTING_EXIT_CODE),
                "^korven: VEXLOR_TEST_SETTING=2: accepts 1/0, yes/no, on/off, true/false\n$");
}

TEST_F(SettingsTest, CheckAllRunsEveryRegisteredCheck) {
    NoSettings none;
    // Compared as a difference, because the counter lives as long as the process and an earlier
    // check_all may have raised it.
    const int before = test_checks_run;
    settings::check_all();
    EXPECT_EQ(test_checks_run, before + 1);
}

TEST_F(SettingsTest, CheckAllStopsAtABadSettingOfAnyPart) {
    NoSettings none;
    EXPECT_EXIT(
        {
            setenv("VEXLOR_TEST_CHECKED", "maybe", 1);
            settings::check_all();
        },
        ::testing::ExitedWithCode(3), "^korven: VEXLOR_TEST_CHECKED=maybe: accepts 1/0, yes/no, on/off, true/false\n$");
    // The machine's own parts register theirs: the UART's chip, before any port exists.
    EXPECT_EXIT(
        {
            setenv("VEXLOR_UART", "16750", 1);
            settings::check_all();
        },
        ::testing::ExitedWithCode(3), "^korven: VEXLOR_UART=16750: accepts 8250, 16450, 16550 or 16550a\n$");
}

// Unlike bad_value, the reason is printed as given, with no "accepts" in front of it.
TEST_F(SettingsTest, UnusableValueSaysWhy) {
    EXPECT_EXIT(settings::unusable_value("VEXLOR_CONSOLE", "terminal", "no terminal"),
                ::testing::ExitedWithCode(settings::BAD_SETTING_EXIT_CODE), "^korven: VEXLOR_CONSOLE=terminal: no terminal\n$");
}

TEST_F(SettingsTest, BadValueNamesWhatIsAccepted) {
    EXPECT_EXIT(settings::bad_value("VEXLOR_UART", "8251", "8250, 16450, 16550 or 16550a"),
                ::testing::ExitedWithCode(settings::BAD_SETTING_EXIT_CODE), "^korven: VEXLOR_UART=8251: accepts 8250, 16450, 16550 or 16550a\n$");
}

}  // namespace
