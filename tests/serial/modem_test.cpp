/*
 * Checks the modem layer by comparing what the peer receives, what port_status says and what the
 * modem record holds after a call. The fixture opens a port, creates a modem on it and collects
 * reported errors in codes, while the tests play the modem by sending replies from the peer.
 * Timing tests set an entry hook that stamps line changes or bytes with the clock while the call
 * runs. Such a hook refers to the test's own data, so each test that sets one takes it out again.
 */
#include "serial/modem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/core/clock.h"
#include "machine/core/cpu.h"
#include "serial/port_ops.h"
#include "serial_fixture.h"

namespace {

// log_code ignores its first argument and reaches the fixture's list through this pointer; outside
// a test it is null and codes are dropped.
std::vector<uint16_t>* reported_codes = nullptr;
void log_code(void*, uint16_t& code) {
    if (reported_codes) reported_codes->push_back(code);
}

bool always_abort() { return true; }

class ModemTest : public SerialTest {
protected:
    void SetUp() override {
        SerialTest::SetUp();
        port = open_com1();
        modem_create(modem, port);
        ASSERT_EQ(port_status, 0);
        ASSERT_NE(modem, nullptr);
        port->error_proc = log_code;
        reported_codes = &codes;
    }
    void TearDown() override {
        reported_codes = nullptr;
        modem_destroy(modem);
        SerialTest::TearDown();
    }
    // Records each byte the peer receives with the monotonic time it arrived.
    void watch_arrivals() {
        set_entry_hook([this] {
            // Every pass empties the line, so a byte's time is that of the first machine entry
            // after it came through, not of the send.
            uint8_t b;
            while (peer()->read(&b, 1) == 1) arrivals.push_back({clock().monotonic_ms(), b});
        });
    }
    std::string arrived_text() const {
        std::string s;
        for (auto& a : arrivals) s += static_cast<char>(a.byte);
        return s;
    }
    // Works the tick count out from the local time of day; the entry hook uses it in place of
    // tick_clock_now.
    int32_t ticks_now_unentered() {
        DateTime t = clock().local_now();
        return static_cast<int32_t>(ticks_for_time(t.hour, t.minute, t.second, t.hundredths));
    }

    struct Arrival {
        int64_t ms;
        uint8_t byte;
    };
    ModemRecord* modem = nullptr;
    std::vector<uint16_t> codes;
    std::vector<Arrival> arrivals;
};

TEST_F(ModemTest, CreateGivesTheInitialValues) {
    EXPECT_EQ(modem->port, port);
    EXPECT_TRUE(modem->text.empty());
    EXPECT_FALSE(modem->verbose_response);
    EXPECT_TRUE(modem->read_response);
    EXPECT_EQ(modem->response_end, 13);
    EXPECT_EQ(modem->line_end, 10);
    EXPECT_EQ(modem->speed_end, '/');
    // In clock ticks of about 55 ms: 182 is 10 seconds, 1092 below is a minute.
    EXPECT_EQ(modem->short_timeout, 182);
    EXPECT_EQ(modem->long_timeout, 1092);
    EXPECT_EQ(modem->guard_ticks, 2);
    EXPECT_EQ(modem->prefix.str(), "AT");
    EXPECT_EQ(modem->command_end, 13);
    EXPECT_EQ(modem->command_flags, 0);
    EXPECT_EQ(modem->numeric_code, -1);
    EXPECT_TRUE(modem->ec_marker.empty());
    EXPECT_FALSE(modem->error_correction);
    EXPECT_EQ(modem->connect_speed, 0);
    EXPECT_EQ(modem->command_table.size(), 20u);
    EXPECT_EQ(modem->response_table.size(), 10u);
    EXPECT_EQ(modem->code_table.size(), 12u);
}

TEST_F(ModemTest, DestroyNullsThePointer) {
    ModemRecord* m = nullptr;
    modem_create(m, port);
    ASSERT_NE(m, nullptr);
    modem_destroy(m);
    EXPECT_EQ(m, nullptr);
    modem_destroy(m);   // null: nothing
    EXPECT_EQ(m, nullptr);
}

TEST_F(ModemTest, HangUpByDtrDropsItForEightTicks) {
    // Both RTS states, to show that dropping and raising DTR leaves RTS as it was; the peer sees
    // it as CTS.
    for (bool rts : {true, false}) {
        port_driver().set_dtr_rts(port, true, rts);
        set_tick_clock(1000);
        modem->connect_speed = 14400;
        struct Change {
            int32_t tick;
            bool dcd;
            bool cts;
        };
        std::vector<Change> changes;
        bool last = peer()->dcd();
        set_entry_hook([&] {
            bool d = peer()->dcd();
            if (d != last) changes.push_back({ticks_now_unentered(), d, peer()->cts()});
            last = d;
        });
        modem_hang_up(modem, 0, true);
        set_entry_hook(nullptr);
        EXPECT_EQ(port_status, 0);
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_FALSE(changes[0].dcd);
        EXPECT_EQ(changes[0].tick, 1000);
        EXPECT_TRUE(changes[1].dcd);
        EXPECT_EQ(changes[1].tick, 1009);   // the 8-tick timer runs out once the clock passes 1008
        EXPECT_EQ(changes[0].cts, rts);
        EXPECT_EQ(changes[1].cts, rts);
        EXPECT_EQ(peer()->cts(), rts);
        EXPECT_EQ(modem->connect_speed, 0);
        EXPECT_EQ(peer_received(), "");
    }
}

TEST_F(ModemTest, HangUpCommandPausesAndSpacesTheBytes) {
    // No answer is sent here; without this the command would wait for one and end in 12923.
    modem->read_response = false;
    set_tick_clock(2000);
    int64_t start = clock().monotonic_ms();
    watch_arrivals();
    modem_command(modem, 7, 0);
    EXPECT_EQ(port_status, 0);
    machine_entry();   // the hook runs before the last byte is moved out
    set_entry_hook(nullptr);
    ASSERT_EQ(arrived_text(), "ATH0\r");
    // The 2-tick guard pause first (over once the clock passes tick 2002).
    EXPECT_GE(arrivals[0].ms - start, 2 * 54);
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        EXPECT_GE(arrivals[i].ms - arrivals[i - 1].ms, 10) << "byte " << i;
    EXPECT_EQ(modem->command_flags, 0);
}

TEST_F(ModemTest, CommandTexts) {
    modem->read_response = false;
    struct Case {
        uint8_t id;
        int32_t parameter;
        std::string sent;
    };
    // A parameter of -1 means none: id 7 gives ATH with -1 but ATH0 with 0. Ids 2 and 21 go out
    // bare, with neither the AT prefix nor the closing CR.
    for (const Case& c : {Case{2, -1, "A/"}, Case{7, -1, "ATH\r"}, Case{11, 7, "ATS7\r"}, Case{4, 5551234, "ATD5551234\r"},
                          Case{21, -1, "+++"}, Case{19, 1, "AT&C1\r"}, Case{1, -1, "ATA\r"}}) {
        modem_command(modem, c.id, c.parameter);
        EXPECT_EQ(port_status, 0) << int(c.id);
        EXPECT_EQ(peer_received(), c.sent) << int(c.id);
    }
}

TEST_F(ModemTest, UnknownCommandIdSendsNothing) {
    // A gap in the numbering: 19 and 21 are accepted, 18 is not.
    modem_command(modem, 18, -1);
    EXPECT_EQ(port_status, 12931);
    EXPECT_EQ(peer_received(), "");
    modem_command(modem, 0, -1);
    EXPECT_EQ(port_status, 12931);
}

TEST_F(ModemTest, CommandEndIsNotAddedTwice) {
    modem->read_response = false;
    modem->command_flags = MODEM_CMD_END;
    send_command_text(modem, "ATZ\r");
    EXPECT_EQ(peer_received(), "ATZ\r");
    modem->command_flags = MODEM_CMD_END;
    // A PString holds at most 255 characters, so there is no room for the end byte and the text
    // goes out as it is.
    PString full(std::string(255, 'A'));
    send_command_text(modem, full);
    EXPECT_EQ(peer_received(), std::string(255, 'A'));
}

TEST_F(ModemTest, AbortDuringTheGuardPauseSendsNothing) {
    // The abort check is polled during the pause that precedes the first byte, so the command is
    // given up before anything is sent.
    set_abort_check(port, always_abort);
    modem_command(modem, 7, 0);
    EXPECT_EQ(port_status, 12926);
    EXPECT_EQ(peer_received(), "");
}

// One reply and what interpreting it must leave behind. speed counts only when status is 9941.
// reported lists the codes handed to error_proc, whose leading class digit can be missing from
// status: VOICE ends as 9940 but is reported as 19940.
struct ResponseCase {
    std::string response;
    uint16_t status;
    int32_t speed;
    bool verbose;
    std::string response_text;
    int16_t numeric;
    std::vector<uint16_t> reported;
};

TEST_F(ModemTest, InterpretingResponses) {
    // Verbose replies are matched by their text, numeric ones by their code: 5 gives 1200 and 10
    // gives 2400. The reply with 25 x's is cut to 30 characters, which leaves CONNE, so it no
    // longer counts as a connect. An echoed command before the reply is skipped.
    const ResponseCase cases[] = {
        {"\r\nCONNECT 14400/ARQ\r\n", 9941, 14400, true, "CONNECT 14400/ARQ", -1, {}},
        {"\r\nCONNECT 2400\r\n", 9941, 2400, true, "CONNECT 2400", -1, {}},
        {"\r\nCONNECT\r\n", 9941, 0, true, "CONNECT", -1, {}},
        {"\r\nOK\r\n", 0, 0, true, "OK", -1, {}},
        {"\r\nRING\r\n", 9942, 0, true, "RING", -1, {}},
        {"\r\nRINGING\r\n", 9942, 0, true, "RINGING", -1, {}},
        {"\r\nNO DIALTONE\r\n", 19944, 0, true, "NO DIALTONE", -1, {19944}},
        {"\r\nNO CARRIER\r\n", 19943, 0, true, "NO CARRIER", -1, {19943}},
        {"\r\nBUSY\r\n", 19945, 0, true, "BUSY", -1, {19945}},
        {"\r\nNO ANSWER\r\n", 19947, 0, true, "NO ANSWER", -1, {19947}},
        {"\r\nERROR\r\n", 19950, 0, true, "ERROR", -1, {19950}},
        {"\r\nVOICE\r\n", 9940, 0, true, "VOICE", -1, {19940}},
        {"\r\nHELLO\r\n", 9940, 0, true, "HELLO", -1, {19940}},
        {"\r\nconnect 9600\r\n", 9941, 9600, true, "connect 9600", -1, {}},
        {"\r\n" + std::string(25, 'x') + "CONNECT\r\n", 9940, 0, true, std::string(25, 'x') + "CONNE", -1, {19940}},
        {"0\r", 0, 0, false, "", 0, {}},
        {"5\r", 9941, 1200, false, "", 5, {}},
        {"1\r", 9941, 0, false, "", 1, {}},
        {"10\r", 9941, 2400, false, "", 10, {}},
        {"3\r", 19943, 0, false, "", 3, {19943}},
        {"12\r", 9940, 0, false, "", 12, {19940}},
        {"255\r", 0, 0, false, "", 255, {}},
        {"ATH0\r\r\nOK\r\n", 0, 0, true, "OK", -1, {}},
    };
    // The caller's port options must not matter: even with all of them off, "connect 9600" matches
    // in lower case.
    for (uint16_t options : {uint16_t(0x0077), uint16_t(0)}) {
        for (const ResponseCase& c : cases) {
            port->options = options;
            flush_input(port);
            codes.clear();
            // A value no reply sets, so that an untouched speed can be told from one set to 0 by a
            // plain CONNECT.
            modem->connect_speed = -1;
            peer_sends(c.response);
            modem_interpret_response(modem, 18);
            std::string what = c.response + " options " + std::to_string(options);
            EXPECT_EQ(port_status, c.status) << what;
            EXPECT_EQ(modem->verbose_response, c.verbose) << what;
            EXPECT_EQ(modem->connect_speed, c.status % 10000 == 9941 ? c.speed : -1) << what;
            EXPECT_EQ(modem->response_text.str(), c.response_text) << what;
            EXPECT_EQ(modem->numeric_code, c.numeric) << what;
            EXPECT_EQ(codes, c.reported) << what;
            EXPECT_EQ(input_count(port), 0) << what;
        }
    }
}

// The flag is worked out anew for each connect: the second reply lacks the marker and clears it.
// With an empty marker even a reply holding ARQ does not set it.
TEST_F(ModemTest, ErrorCorrectionMarker) {
    modem->ec_marker = "ARQ";
    peer_sends("\r\nCONNECT 14400/ARQ\r\n");
    modem_interpret_response(modem, 18);
    EXPECT_EQ(port_status, 9941);
    EXPECT_TRUE(modem->error_correction);
    peer_sends("\r\nCONNECT 2400\r\n");
    modem_interpret_response(modem, 18);
    EXPECT_FALSE(modem->error_correction);
    modem->ec_marker.clear();
    peer_sends("\r\nCONNECT 14400/ARQ\r\n");
    modem_interpret_response(modem, 18);
    EXPECT_FALSE(modem->error_correction);
}

// Stray text is not skipped the way an echoed command is: "x" before the OK gives 19940, and so
// does a number broken by a letter. Whatever had arrived is cleared from the input.
TEST_F(ModemTest, UnreadableResponses) {
    struct Case {
        std::string input;
        uint16_t status;
    };
    for (const Case& c : {Case{"x\r\nOK\r\n", 19940}, Case{"1A\r", 19940}, Case{"", 12923}}) {
        flush_input(port);
        peer_sends(c.input);
        modem_interpret_response(modem, 5);
        EXPECT_EQ(port_status, c.status) << c.input;
        EXPECT_EQ(input_count(port), 0) << c.input;
    }
}

TEST_F(ModemTest, NumericSpeedValues) {
    struct Case {
        uint16_t value;
        int32_t speed;
    };
    // The speeds go by single bits, 4 for 600 up to 512 for 14400. With two bits set it depends
    // which: 9 (8 + 1) still gives 1200, but 6 (4 + 2) gives 0.
    for (Case c : {Case{4, 600}, {8, 1200}, {16, 2400}, {32, 4800}, {64, 7200}, {128, 9600}, {256, 12000},
                   {512, 14400}, {2, 0}, {9, 1200}, {0, 0}, {1024, 0}, {6, 0}})
        EXPECT_EQ(modem_speed_of_value(c.value), c.speed) << c.value;
}

TEST_F(ModemTest, CommandWaitsForAndReadsTheResponse) {
    peer_sends_after(300, "ATH0\r\r\nOK\r\n");
    modem_command(modem, 7, 0);
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(modem->response_text.str(), "OK");
    EXPECT_EQ(peer_received(), "ATH0\r");
}

TEST_F(ModemTest, CommandWithoutAnswerTimesOutAfterTheShortTimeout) {
    set_tick_clock(10000);
    modem_command(modem, 7, 0);
    EXPECT_EQ(port_status, 12923);
    int32_t waited = tick_clock_now() - 10000;
    EXPECT_GE(waited, 182);
    // The extra ticks cover the guard pause, the spacing of the five bytes and the last tick the
    // timer needs to pass.
    EXPECT_LE(waited, 182 + 10);
}

TEST_F(ModemTest, HangUpByCommandEscapesFirst) {
    modem->connect_speed = 9600;
    watch_arrivals();
    int64_t start = clock().monotonic_ms();
    modem_hang_up(modem, 0, false);
    uint16_t status = port_status;
    machine_entry();
    set_entry_hook(nullptr);
    EXPECT_EQ(arrived_text(), "+++ATH0\r");
    // 27 ticks of quiet before the escape.
    ASSERT_FALSE(arrivals.empty());
    // 54 ms is a little under one tick, which makes 27 * 54 a floor for 27 whole ticks.
    EXPECT_GE(arrivals[0].ms - start, 27 * 54);
    // and 27 more before the command.
    EXPECT_GE(arrivals[3].ms - arrivals[2].ms, 27 * 54);
    EXPECT_EQ(modem->connect_speed, 0);
    EXPECT_TRUE(modem->read_response);
    EXPECT_EQ(status, 12923);   // no modem answered
}

}  // namespace
