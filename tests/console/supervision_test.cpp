/*
 * Checks what happens while the program waits for a key: the inactivity warning and timeout, the
 * call's time limit, loss of carrier, and the hang-up and terminate signals. Time comes from a
 * stepped clock that moves on as the program idles, so waits of minutes are simulated and can be
 * measured closely. Events are planned ahead, either as keys the caller types at a given moment or
 * as an entry hook that fires once when the clock gets there. A wait that ends the program is run
 * inside halt_code_of, which gives the exit code, or -1 if the call simply returned. The tests
 * then look at the bytes sent, the local screen and the clock.
 */
#include "console/supervision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "basics/time_slice.h"
#include "console/console_fixture.h"
#include "console/keys.h"
#include "machine/core/clock.h"
#include "machine/core/cpu.h"
#include "machine/core/event_log.h"
#include "support/saved_signals.h"
#include "support/scoped_env.h"

namespace {

const std::string INACTIVITY_TEXT = "Warning: Inactivity timeout in 60 sec.";
const std::string TWO_MINUTES_TEXT = "Warning: Less then 2 minutes remaining for this call.";
const std::string EXPIRED_TEXT = "Your time limit has expired, please call back tomorrow.";
const std::string CARRIER_TEXT = "No carrier..., Exiting with error level 99.";

// The bytes of a warning: a line up, two bells, the text, back down and left.
std::string warning_bytes(const std::string& text, bool bells = true) {
    // The move left equals the length of the text, which brings the cursor back to its column: the
    // 38 characters of INACTIVITY_TEXT give "\x1b[38D". Bells take up no column and are not
    // counted.
    return std::string("\x1b[1A") + (bells ? "\x07\x07" : "") + text + "\x1b[1B\x1b[" + std::to_string(text.size()) +
           "D";
}

// Adds signal handling to the console fixture, so that a test can raise a real signal at a chosen
// moment of the stepped clock.
class Supervision : public ConsoleTest {
protected:
    void TearDown() override {
        // The hook goes before the handlers do: a signal it raised after that would meet the test
        // process's own handling of it.
        set_entry_hook(nullptr);
        restore_signals();
        ConsoleTest::TearDown();
    }
    // Raises sig once the monotonic clock reaches at_ms, with the program's
    // signal handlers in place until restore_signals.
    void raise_at(int64_t at_ms, int sig) {
        // Saved only the first time; saving again would record the program's handlers as the ones
        // to put back.
        if (!saved_signals_) saved_signals_.emplace();
        install_signal_handlers();
        // The hook is run again and again, so done keeps the signal to a single raise.
        set_entry_hook([this, at_ms, sig, done = false]() mutable {
            if (!done && clock().monotonic_ms() >= at_ms) {
                done = true;
                std::raise(sig);
            }
        });
    }
    // Dropping the saved object puts the old handlers back. With nothing saved this does nothing,
    // so a test may call it early and TearDown can call it again.
    void restore_signals() { saved_signals_.reset(); }

private:
    // Empty until raise_at is first used.
    std::optional<SavedSignals> saved_signals_;
};

TEST_F(Supervision, InactivityWarningOnceAfter120Seconds) {
    // Key times on both sides of the 120 s warning, the last one still short of the 180 s timeout.
    struct Case {
        int64_t key_at_ms;
        int warnings;
    } cases[] = {{1000, 0}, {119000, 0}, {121000, 1}, {179000, 1}};
    for (const Case& c : cases) {
        CallerLine& caller_line = go_remote();
        const int64_t start = now_ms();
        caller_line.type_at(start + c.key_at_ms, "k");
        EXPECT_EQ(get_key(), 'k');
        EXPECT_EQ(count_of(sent(), warning_bytes(INACTIVITY_TEXT)), c.warnings) << "key at " << c.key_at_ms;
        // The total size shows that nothing besides the warning was sent, and nothing at all when
        // no warning is due.
        EXPECT_EQ(sent().size(), c.warnings * warning_bytes(INACTIVITY_TEXT).size()) << "key at " << c.key_at_ms;
        if (c.warnings == 1) {
            EXPECT_GE(caller_line.sent_time_of(INACTIVITY_TEXT) - start, 119400);
            EXPECT_LE(caller_line.sent_time_of(INACTIVITY_TEXT) - start, 120100);
        }
    }
}

// The keys come 100 s apart. The three waits add up to 300 s, beyond both limits, but none of them
// alone reaches 120 s, so no warning may appear.
TEST_F(Supervision, EveryWaitStartsANewPeriod) {
    CallerLine& caller_line = go_remote();
    caller_line.type_at(100000, "a");
    caller_line.type_at(200000, "b");
    caller_line.type_at(300000, "c");
    EXPECT_EQ(get_key(), 'a');
    EXPECT_EQ(get_key(), 'b');
    EXPECT_EQ(get_key(), 'c');
    EXPECT_EQ(sent(), "");
}

TEST_F(Supervision, WarningStandsOnTheLineAboveAndTheCursorReturns) {
    crt::gotoxy(10, 5);
    const int64_t start = now_ms();
    // Presses a local key at 130 s, after the warning has been drawn and before the timeout would
    // end the wait.
    set_entry_hook([this, start, pushed = false]() mutable {
        if (!pushed && clock().monotonic_ms() - start >= 130000) {
            pushed = true;
            keyboard::push_key('q', 16);
        }
    });
    EXPECT_EQ(wait_key(), 'q');
    // The cursor was in column 10 of row 5, so the text starts in the same column one row up,
    // behind nine blanks.
    EXPECT_EQ(screen_row(4), std::string(9, ' ') + INACTIVITY_TEXT);
    EXPECT_EQ(crt::wherex(), 10);
    EXPECT_EQ(crt::wherey(), 5);
}

TEST_F(Supervision, TimeoutAfter180SecondsShowsTheScreenAndHangsUp) {
    std::filesystem::create_directory(host_file("TEXT"));
    write_host_file("TEXT/TIMEOUT.ASC", "Too quiet.\r\n");
    // Display files are now looked for under this DOS path, which leads to the TEXT directory
    // created above.
    host.set_display_file_prefix("C:\\TEXT\\");
    CallerLine& caller_line = go_remote();
    const int64_t start = now_ms();
    EXPECT_EQ(halt_code_of([] { wait_key(); }), 0);
    const int64_t waited = caller_line.sent_time_of("Too quiet.") - start;
    EXPECT_GE(waited, 179500);
    EXPECT_LT(waited, 180500);
    EXPECT_TRUE(caller_line.hung_up());
    // Stops after the first digit of the minutes, so the test does not depend on the exact minute;
    // the date is checked separately at the end.
    const std::string expected_start = warning_bytes(INACTIVITY_TEXT) + "Too quiet.\r\n\r\nVexlor: Inactivity occured at 10:0";
    EXPECT_EQ(sent().substr(0, expected_start.size()), expected_start);
    const std::string expected_end = " on Saturday March 14, 2026.";
    // Keeps the subtraction below from wrapping around if too little was sent.
    ASSERT_GE(sent().size(), expected_end.size());
    EXPECT_EQ(sent().substr(sent().size() - expected_end.size()), expected_end);
}

// Both versions of the screen exist, so the choice rests on ansi_enabled: the .ANS file is sent
// and nothing of the .ASC one.
TEST_F(Supervision, TimeoutScreenFollowsTheTerminal) {
    write_host_file("TIMEOUT.ANS", "\x1b[31mansi\r\n");
    write_host_file("TIMEOUT.ASC", "plain\r\n");
    ansi_enabled = true;
    go_remote();
    EXPECT_EQ(halt_code_of([] { wait_key(); }), 0);
    EXPECT_NE(sent().find("\x1b[31mansi\r\n"), std::string::npos);
    EXPECT_EQ(sent().find("plain"), std::string::npos);
}

// With no caller the same closing line has to appear on the local screen.
TEST_F(Supervision, TimeoutInLocalModeShowsTheLineLocally) {
    EXPECT_EQ(halt_code_of([] { wait_key(); }), 0);
    EXPECT_TRUE(screen_shows("Vexlor: Inactivity occured at 10:0"));
    EXPECT_TRUE(screen_shows(" on Saturday March 14, 2026."));
}

TEST_F(Supervision, TheLogNamesInactivityAsTheEnding) {
    std::string why;
    ASSERT_TRUE(open_log_file(host_file("calls.log"), why)) << why;
    EXPECT_EQ(halt_code_of([] { wait_key(); }), 0);
    // Closed before reading, so the file is complete.
    close_event_log();
    const std::string log = read_host_file("calls.log");
    const std::string want = "end: exit code 0, inactivity\n";
    ASSERT_GE(log.size(), want.size()) << log;
    EXPECT_EQ(log.substr(log.size() - want.size()), want) << log;
    // One newline means the ending is the log's only line.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(Supervision, InactivityAcrossMidnight) {
    clock().set(DateTime{2026, 3, 14, 6, 23, 59, 0, 0});
    // Leaves inactivity as the one thing that can end this wait.
    time_limit_on = false;
    const int64_t start = now_ms();
    EXPECT_EQ(halt_code_of([] { wait_key(); }), 0);
    // Starting at 23:59, the 180 s run over midnight to about 00:02. The period must keep its
    // length although the time of day starts again from zero.
    EXPECT_NEAR(now_ms() - start, 180000, 600);
    // The date is that of the ending, not of the start of the wait.
    EXPECT_TRUE(screen_shows(" on Sunday March 15, 2026."));
}

TEST_F(Supervision, TwoMinuteWarningAtTheFirstMinuteChangeAndExpiryAtTheThird) {
    // Moves both inactivity limits far out, so that only the time limit acts in the 180 s of this
    // test.
    inactivity_warning = 900;
    inactivity_timeout = 1000;
    time_limit_minutes = 3;
    CallerLine& caller_line = go_remote();
    // With 3 minutes allowed, the first key comes 10 ms before the first minute is over and must
    // see no warning. The second comes at 60.5 s, just after the change that leaves 2 minutes. The
    // last wait then runs to expiry at 180 s.
    caller_line.type_at(59990, "a");
    caller_line.type_at(60500, "b");
    EXPECT_EQ(get_key(), 'a');
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(get_key(), 'b');
    EXPECT_EQ(sent(), warning_bytes(TWO_MINUTES_TEXT));
    EXPECT_GE(caller_line.sent_time_of(TWO_MINUTES_TEXT), 60000);
    EXPECT_EQ(halt_code_of([] { get_key(); }), 0);
    EXPECT_GE(caller_line.sent_time_of(EXPIRED_TEXT), 180000);
    EXPECT_LT(caller_line.sent_time_of(EXPIRED_TEXT), 180100);
    // Unlike the warning, the expiry text goes on a new line and the cursor is not brought back.
    EXPECT_EQ(sent(), warning_bytes(TWO_MINUTES_TEXT) + "\r\n" + EXPIRED_TEXT);
    EXPECT_TRUE(caller_line.hung_up());
}

// Both keys come after the first minute change, so the second wait begins with the warning still
// due by the clock; it must not be given again.
TEST_F(Supervision, TwoMinuteWarningOncePerRun) {
    inactivity_warning = 900;
    inactivity_timeout = 1000;
    time_limit_minutes = 3;
    CallerLine& caller_line = go_remote();
    caller_line.type_at(61000, "a");
    caller_line.type_at(62000, "b");
    EXPECT_EQ(get_key(), 'a');
    EXPECT_EQ(get_key(), 'b');
    EXPECT_EQ(count_of(sent(), TWO_MINUTES_TEXT), 1);
}

TEST_F(Supervision, ExpiryWithColourSetsGreyOnBlack) {
    ansi_enabled = true;
    // No minutes at all, so the first wait ends the call at once.
    time_limit_minutes = 0;
    go_remote();
    EXPECT_EQ(halt_code_of([] { get_key(); }), 0);
    const std::string tail = "\r\n" + EXPIRED_TEXT;
    // Requires something in front of the tail, which also keeps the subtraction below from
    // wrapping.
    ASSERT_GT(sent().size(), tail.size());
    EXPECT_EQ(sent().substr(sent().size() - tail.size()), tail);
    EXPECT_EQ(sent().substr(0, 2), "\x1b[");   // the colour comes first
}

TEST_F(Supervision, TimeLimitSwitchedOffNeitherWarnsNorExpires) {
    inactivity_warning = 900;
    inactivity_timeout = 1000;
    time_limit_minutes = 3;
    time_limit_on = false;
    CallerLine& caller_line = go_remote();
    // Ten minutes is well past the limit of 3 but still inside the 900 s before an inactivity
    // warning.
    caller_line.type_at(600000, "k");
    EXPECT_EQ(get_key(), 'k');
    EXPECT_EQ(sent(), "");
}

TEST_F(Supervision, StrippedBellsLeaveTheWarningsSilent) {
    strip_bells = true;
    CallerLine& caller_line = go_remote();
    // At 125 s the warning has been sent; it must be the usual bytes without the two bells.
    caller_line.type_at(125000, "k");
    EXPECT_EQ(get_key(), 'k');
    EXPECT_EQ(sent(), warning_bytes(INACTIVITY_TEXT, false));
}

TEST_F(Supervision, CarrierLossEndsWith99AndALocalLine) {
    CallerLine& caller_line = go_remote();
    caller_line.carrier = false;
    // A key is already waiting, yet the lost carrier ends the call.
    caller_line.type("k");
    EXPECT_EQ(halt_code_of([] { wait_key(); }), 99);
    // The message is for the local screen; nothing goes out on the dead line.
    EXPECT_EQ(sent(), "");
    EXPECT_TRUE(screen_shows(CARRIER_TEXT));
}

TEST_F(Supervision, CarrierNotCheckedWithTheSwitch) {
    CallerLine& caller_line = go_remote();
    caller_line.carrier = false;
    carrier_check = false;
    caller_line.type_at(1000, "k");
    EXPECT_EQ(wait_key(), 'k');
}

// Runs without a caller, so the signal alone must count as a lost carrier.
TEST_F(Supervision, HangUpSignalIsCarrierLoss) {
    raise_at(1000, SIGHUP);
    const int code = halt_code_of([] { wait_key(); });
    // Put back before the checks, so that the program's handlers are in place only while it runs.
    restore_signals();
    EXPECT_EQ(code, 99);
    EXPECT_NEAR(now_ms(), 1000, 50);
    EXPECT_TRUE(screen_shows(CARRIER_TEXT));
}

TEST_F(Supervision, HangUpSignalEndsEveryBusyWaitOnce) {
    CallerLine& caller_line = go_remote();
    // A key far in the future: if the signal were missed, the wait would return at 60 s instead of
    // ending the program.
    caller_line.type_at(60000, "z");
    raise_at(500, SIGHUP);
    const int code = halt_code_of([] { read_remote_byte(); });
    EXPECT_EQ(code, 99);
    EXPECT_NEAR(now_ms(), 500, 50);
    // The exit sequence that follows may wait again.
    const int again = halt_code_of([] { give_up_time_slice(); });
    restore_signals();
    EXPECT_EQ(again, -1);
}

TEST_F(Supervision, TerminateSignalEndsWith99) {
    CallerLine& caller_line = go_remote();
    // With the carrier check off, the exit code 99 can only come from the signal.
    carrier_check = false;
    raise_at(2000, SIGTERM);
    const int code = halt_code_of([] { get_key(); });
    restore_signals();
    EXPECT_EQ(code, 99);
    EXPECT_EQ(caller_line.sent, "");
}

// A stepped clock whose local time is what the host's time zone rules make
// of a UTC moment that moves with it.
class ZonedClock : public SteppedClock {
public:
    // utc_start is the UTC moment at which the monotonic clock reads 0.
    explicit ZonedClock(time_t utc_start) : utc_start_(utc_start) {}
    DateTime local_now() override {
        const int64_t ms = monotonic_ms();
        // Splits the milliseconds into whole seconds and nanoseconds: 1250 ms gives 1 s and
        // 250000000 ns. Monotonic time runs on evenly while the local time made from it jumps at
        // the zone's step.
        return host_local_time(utc_start_ + static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000);
    }

private:
    time_t utc_start_;
};

// Uses timegm, which reads the fields as UTC, so the TZ setting of the test has no effect here. tm
// counts years from 1900 and months from 0, so March 2026 is 126 and 2.
time_t utc_time(int year, int month, int day, int hour) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    return timegm(&t);
}

TEST_F(Supervision, ADaylightSavingStepTwentySecondsIntoTheCallNeitherWarnsNorEndsIt) {
    // Central European rules: 2026-03-29 01:00 UTC the clocks go from 02:00 to
    // 03:00, 2026-10-25 01:00 UTC from 03:00 back to 02:00.
    ScopedEnv zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    for (time_t step : {utc_time(2026, 3, 29, 1), utc_time(2026, 10, 25, 1)}) {
        // A new clock for each pass, starting at monotonic 0, so the key time below counts from
        // the start of this call.
        ZonedClock zoned(step - 20);
        zoned.set_idle_step_ms(250);
        set_clock_source(&zoned);
        const DateTime start_time = get_date_time();
        // The call's start is taken from the zoned clock, in local time: 01:59:40 before the
        // spring step and 02:59:40 before the autumn one.
        call_start = CallStart{start_time.hour, start_time.minute, start_time.second, 0};
        time_limit_on = true;
        time_limit_minutes = 30;
        // Cleared for each pass, since a warning given in the first would keep the second silent.
        time_warning_given = false;
        CallerLine& caller_line = go_remote();
        caller_line.type_at(90000, "k");   // the step comes 20 s in, the key 90 s in
        uint8_t key = 0;
        EXPECT_EQ(halt_code_of([&] { key = get_key(); }), -1) << "the call was ended at step " << step;
        EXPECT_EQ(key, 'k');
        EXPECT_EQ(sent(), "") << "at step " << step;
        // Taken at face value, the spring step would make the call look over 61 minutes old,
        // beyond its limit of 30. The jump must not count, in either direction.
        EXPECT_EQ(minutes_left(), 28) << "at step " << step;   // 90 s on, as the clock went
        // zoned ends with this pass, so the fixture's clock has to be back in place before then.
        set_clock_source(&clock());
    }
}

}  // namespace
