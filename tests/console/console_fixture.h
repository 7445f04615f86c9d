// The remote-call fixture with supervision and the status bar at their
// start values, a CP437 caller with no keys read ahead, and a cleared local
// screen.
#pragma once

#include <memory>
#include <string>

#include "call/call_fixture.h"
#include "console/keys.h"
#include "console/status_bar.h"
#include "console/supervision.h"
#include "machine/core/signals.h"
#include "machine/keyboard/keyboard.h"
#include "machine/video/crt.h"
#include "support/machine_fixture.h"
#include "terminal/caller_charset.h"
#include "terminal/local_screen.h"

class ConsoleTest : public RemoteCallTest {
protected:
    void SetUp() override {
        RemoteCallTest::SetUp();
        discard_input();   // local here: forgets keys read ahead and kept bytes
        crt::text_mode(crt::MODE_CO80);
        crt::text_attr = 7;
        crt::clrscr();
        local_screen_init();
    }
    void TearDown() override { RemoteCallTest::TearDown(); }

    // Row y (1-based) of the local screen, trailing spaces removed.
    static std::string screen_row(int y) {
        std::string s;
        for (int x = 0; x < crt::screen_cols(); ++x)
            s += static_cast<char>(crt::char_at(static_cast<uint8_t>(x), static_cast<uint8_t>(y - 1)));
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    static bool screen_shows(const std::string& text) {
        for (int y = 1; y <= crt::screen_rows(); ++y)
            if (screen_row(y).find(text) != std::string::npos) return true;
        return false;
    }
};

// Counts occurrences of needle in haystack.
inline int count_of(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size()))
        ++n;
    return n;
}
