// The host's records as byte images of their exact size, with little-endian
// field accessors. Bytes no accessor names are never touched.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "machine/core/pstring.h"

// Gives typed access to fixed-layout records without mapping a struct onto them. RecordImage owns
// N raw bytes, and each derived class is a table of offsets that adds no data of its own. A getter
// decodes from the bytes when it is called and a setter encodes straight back into them, so the
// array is the only state and nothing needs collecting before a write. Numbers are taken apart
// byte by byte, which keeps the layout independent of the machine's byte order, alignment and
// struct padding. Offsets are not checked: a new field must fit inside N and stay clear of its
// neighbours.
template <std::size_t N>
class RecordImage {
public:
    // The record length as a compile-time constant, the kind of number open_host_file takes as its
    // record_size.
    static constexpr std::size_t size = N;
    // Zero-filled at construction, so a new record reads as empty strings, zero numbers and false
    // flags until something is loaded into it.
    std::array<uint8_t, N> bytes{};

    // For moving a whole record at once. Writes through this pointer bypass the setters, so
    // nothing cuts a string or clears the bytes after it.
    uint8_t* data() { return bytes.data(); }
    const uint8_t* data() const { return bytes.data(); }
    // Zeroes the bytes without an accessor too, so on a loaded record it discards host data that
    // the setters would leave alone.
    void clear() { bytes.fill(0); }

    // off has to be below N. word_at also reads off + 1 and longint_at reads up to off + 3, so
    // those need one and three more bytes inside the record.
    uint8_t byte_at(std::size_t off) const { return bytes[off]; }
    // Low byte first: the bytes 34 12 (hex) give 0x34 | 0x1200 = 0x1234.
    uint16_t word_at(std::size_t off) const { return static_cast<uint16_t>(bytes[off] | (bytes[off + 1] << 8)); }
    // Takes the same two bytes as a signed value: FF FF gives -1 here and 65535 from word_at.
    int16_t integer_at(std::size_t off) const { return static_cast<int16_t>(word_at(off)); }
    int32_t longint_at(std::size_t off) const {
        // Each byte is widened to uint32_t before its shift; left as a byte it would be promoted
        // to int, and a value of 0x80 or more shifted by 24 would run into the sign bit. FE FF FF
        // FF combines to 0xFFFFFFFE, which becomes -2.
        return static_cast<int32_t>(static_cast<uint32_t>(bytes[off]) | (static_cast<uint32_t>(bytes[off + 1]) << 8) |
                                    (static_cast<uint32_t>(bytes[off + 2]) << 16) | (static_cast<uint32_t>(bytes[off + 3]) << 24));
    }
    // string[max]: a length byte and max bytes; a length past max (or past the record) is cut.
    PString string_at(std::size_t off, std::size_t max) const {
        // Bytes left after the length byte. off must be below N, because the unsigned subtraction
        // would otherwise wrap to a huge room. In a 346-byte record a string at 323 has 346 - 323
        // - 1 = 22 bytes, so a max of 20 stands.
        std::size_t room = N - off - 1;
        return PString::from_field(bytes.data() + off, max < room ? max : room);
    }

    void set_byte(std::size_t off, uint8_t v) { bytes[off] = v; }
    // The reverse of word_at: 0x1234 is stored as 34 12.
    void set_word(std::size_t off, uint16_t v) { bytes[off] = v & 0xFF; bytes[off + 1] = v >> 8; }
    void set_longint(std::size_t off, int32_t v) {
        // The unsigned form lets a negative value shift as a plain bit pattern: -2 is stored as FE
        // FF FF FF, which longint_at turns back into -2.
        uint32_t u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) bytes[off + i] = (u >> (8 * i)) & 0xFF;
    }
    // Stores v (cut to max) and clears the bytes after it, so nothing of a
    // longer value stored before stays in the record.
    void set_string(std::size_t off, std::size_t max, const PString& v) {
        // The same limit as in string_at, so a stored value fits what a read with the same off and
        // max will accept.
        std::size_t room = N - off - 1;
        std::size_t width = max < room ? max : room;
        // width + 1 covers the length byte as well as the characters. A max that is too large for
        // its field would wipe the start of the next one.
        std::memset(bytes.data() + off, 0, width + 1);
        v.to_field(bytes.data() + off, width);
    }
};

// The drop-file record.
class CallerRecord : public RecordImage<1704> {
public:
    // A string field takes max + 1 bytes, so the eight strings from here to birth_date lie without
    // gaps: 31 bytes each for the first two (0, 31), 16 for the next two (62, 78), then 9 each
    // (94, 103, 112, 121).
    PString user_name() const { return string_at(0, 30); }
    void set_user_name(const PString& v) { set_string(0, 30, v); }
    PString location() const { return string_at(31, 30); }
    void set_location(const PString& v) { set_string(31, 30, v); }
    PString password() const { return string_at(62, 15); }
    void set_password(const PString& v) { set_string(62, 15, v); }
    PString phone_number() const { return string_at(78, 15); }
    void set_phone_number(const PString& v) { set_string(78, 15, v); }
    PString last_time() const { return string_at(94, 8); }
    void set_last_time(const PString& v) { set_string(94, 8, v); }
    PString last_date() const { return string_at(103, 8); }
    void set_last_date(const PString& v) { set_string(103, 8, v); }
    PString first_date() const { return string_at(112, 8); }
    void set_first_date(const PString& v) { set_string(112, 8, v); }
    PString birth_date() const { return string_at(121, 8); }
    void set_birth_date(const PString& v) { set_string(121, 8, v); }
    // First of twelve adjacent words, 1139 to 1161 in steps of two. They are unsigned 16-bit
    // values, so storing 65535 + 1 leaves 0.
    uint16_t messages_posted() const { return word_at(1139); }
    void set_messages_posted(uint16_t v) { set_word(1139, v); }
    uint16_t messages_read() const { return word_at(1141); }
    void set_messages_read(uint16_t v) { set_word(1141, v); }
    uint16_t security_level() const { return word_at(1143); }
    void set_security_level(uint16_t v) { set_word(1143, v); }
    uint16_t last_conference() const { return word_at(1145); }
    void set_last_conference(uint16_t v) { set_word(1145, v); }
    uint16_t call_count() const { return word_at(1147); }
    void set_call_count(uint16_t v) { set_word(1147, v); }
    uint16_t upload_count() const { return word_at(1149); }
    void set_upload_count(uint16_t v) { set_word(1149, v); }
    uint16_t download_count() const { return word_at(1151); }
    void set_download_count(uint16_t v) { set_word(1151, v); }
    uint16_t ratio() const { return word_at(1153); }
    void set_ratio(uint16_t v) { set_word(1153, v); }
    uint16_t ratio_type() const { return word_at(1155); }
    void set_ratio_type(uint16_t v) { set_word(1155, v); }
    uint16_t screen_length() const { return word_at(1157); }
    void set_screen_length(uint16_t v) { set_word(1157, v); }
    uint16_t computer_type() const { return word_at(1159); }
    void set_computer_type(uint16_t v) { set_word(1159, v); }
    uint16_t time_per_day() const { return word_at(1161); }
    void set_time_per_day(uint16_t v) { set_word(1161, v); }
    // The byte totals are signed 32-bit values and end at 2147483647; a sum that may pass this
    // needs a wider type before it is stored.
    int32_t download_bytes_per_day() const { return longint_at(1165); }
    void set_download_bytes_per_day(int32_t v) { set_longint(1165, v); }
    int32_t upload_bytes() const { return longint_at(1173); }
    void set_upload_bytes(int32_t v) { set_longint(1173, v); }
    int32_t download_bytes() const { return longint_at(1177); }
    void set_download_bytes(int32_t v) { set_longint(1177, v); }
    // Flags take one byte. Any nonzero byte reads as true, but the setter writes exactly 1, so
    // reading and storing a flag can change the byte.
    bool hidden_user() const { return byte_at(1183) != 0; }
    void set_hidden_user(bool v) { set_byte(1183, v ? 1 : 0); }
    bool kill_user() const { return byte_at(1184) != 0; }
    void set_kill_user(bool v) { set_byte(1184, v ? 1 : 0); }
    bool screen_clears() const { return byte_at(1187) != 0; }
    void set_screen_clears(bool v) { set_byte(1187, v ? 1 : 0); }
    bool file_lists_in_colour() const { return byte_at(1190) != 0; }
    void set_file_lists_in_colour(bool v) { set_byte(1190, v ? 1 : 0); }
    bool vip_user() const { return byte_at(1193) != 0; }
    void set_vip_user(bool v) { set_byte(1193, v ? 1 : 0); }
    // The 46 bytes from 1205 end at 1250, directly before upload_week at 1251.
    PString comment() const { return string_at(1205, 45); }
    void set_comment(const PString& v) { set_string(1205, 45, v); }
    int32_t upload_week() const { return longint_at(1251); }
    void set_upload_week(int32_t v) { set_longint(1251, v); }
    int32_t download_week() const { return longint_at(1255); }
    void set_download_week(int32_t v) { set_longint(1255, v); }
    uint16_t top_upload_cps() const { return word_at(1260); }
    void set_top_upload_cps(uint16_t v) { set_word(1260, v); }
    uint16_t top_download_cps() const { return word_at(1262); }
    void set_top_download_cps(uint16_t v) { set_word(1262, v); }
    int32_t byte_credit() const { return longint_at(1264); }
    void set_byte_credit(int32_t v) { set_longint(1264, v); }
    // Signed, unlike the counts above: -5 is stored as the word 0xFFFB and integer_at restores it.
    int16_t file_credit() const { return integer_at(1268); }
    void set_file_credit(int16_t v) { set_word(1268, static_cast<uint16_t>(v)); }
    int32_t upload_month() const { return longint_at(1272); }
    void set_upload_month(int32_t v) { set_longint(1272, v); }
    int32_t download_month() const { return longint_at(1276); }
    void set_download_month(int32_t v) { set_longint(1276, v); }
    uint8_t protocol_number() const { return byte_at(1280); }
    void set_protocol_number(uint8_t v) { set_byte(1280, v); }
    bool wants_chat() const { return byte_at(1285) != 0; }
    void set_wants_chat(bool v) { set_byte(1285, v ? 1 : 0); }
    bool hidden_copy() const { return byte_at(1288) != 0; }
    void set_hidden_copy(bool v) { set_byte(1288, v ? 1 : 0); }
    uint8_t com_port() const { return byte_at(1306); }
    void set_com_port(uint8_t v) { set_byte(1306, v); }
    // The single byte of com_port puts this longint at an odd offset, which is harmless because it
    // is read byte by byte.
    int32_t baud_rate() const { return longint_at(1307); }
    void set_baud_rate(int32_t v) { set_longint(1307, v); }
    int32_t lock_rate() const { return longint_at(1311); }
    void set_lock_rate(int32_t v) { set_longint(1311, v); }
    uint8_t conference() const { return byte_at(1315); }
    void set_conference(uint8_t v) { set_byte(1315, v); }
    uint8_t node_on_host() const { return byte_at(1316); }
    void set_node_on_host(uint8_t v) { set_byte(1316, v); }
    // Signed 16-bit like the result of minutes_left, so a value below zero survives storing.
    int16_t time_left() const { return integer_at(1317); }
    void set_time_left(int16_t v) { set_word(1317, static_cast<uint16_t>(v)); }
    bool ansi() const { return byte_at(1319) != 0; }
    void set_ansi(bool v) { set_byte(1319, v ? 1 : 0); }
    bool local_logon() const { return byte_at(1383) != 0; }
    void set_local_logon(bool v) { set_byte(1383, v ? 1 : 0); }
    uint8_t serial_driver() const { return byte_at(1384); }
    void set_serial_driver(uint8_t v) { set_byte(1384, v); }
    PString sent_by() const { return string_at(1391, 45); }
    void set_sent_by(const PString& v) { set_string(1391, 45, v); }
    uint8_t language() const { return byte_at(1437); }
    void set_language(uint8_t v) { set_byte(1437, v); }
    bool mailscan_style() const { return byte_at(1438) != 0; }
    void set_mailscan_style(bool v) { set_byte(1438, v ? 1 : 0); }
    PString password_date() const { return string_at(1439, 8); }
    void set_password_date(const PString& v) { set_string(1439, 8, v); }
};

// The host configuration record.
class HostConfig : public RecordImage<15211> {
public:
    // Ends at 531, right before sysop_name, which has the full 255 characters and so reaches to
    // 787.
    PString board_name() const { return string_at(501, 30); }
    void set_board_name(const PString& v) { set_string(501, 30, v); }
    PString sysop_name() const { return string_at(532, 255); }
    void set_sysop_name(const PString& v) { set_string(532, 255, v); }
    // entry k (0..20)
    PString computer_type_name(int k) const { return string_at(1232 + 16 * k, 15); }
    void set_computer_type_name(int k, const PString& v) { set_string(1232 + 16 * k, 15, v); }
    // Read to its length byte (no fixed width); stored only as far as the
    // theme colours, which a longer prefix would overwrite.
    static constexpr std::size_t display_file_prefix_room = 121;
    PString display_file_prefix() const { return string_at(1798, 255); }
    // 1798 + 1 length byte + 121 characters = 1920, the first theme colour. A longer prefix that
    // was read in full is therefore shortened when it is stored again.
    void set_display_file_prefix(const PString& v) { set_string(1798, display_file_prefix_room, v); }
    // The four colours lie 11 bytes apart (1920, 1931, 1942, 1953), so a name over 10 characters
    // must be cut, as set_string does.
    PString theme_colour_1() const { return string_at(1920, 10); }
    void set_theme_colour_1(const PString& v) { set_string(1920, 10, v); }
    PString theme_colour_2() const { return string_at(1931, 10); }
    void set_theme_colour_2(const PString& v) { set_string(1931, 10, v); }
    PString theme_colour_3() const { return string_at(1942, 10); }
    void set_theme_colour_3(const PString& v) { set_string(1942, 10, v); }
    PString theme_colour_4() const { return string_at(1953, 10); }
    void set_theme_colour_4(const PString& v) { set_string(1953, 10, v); }
    // The min_security fields are single bytes and stop at 255, while the caller's security_level
    // is a 16-bit word.
    uint8_t min_security_sent_by() const { return byte_at(2026); }
    void set_min_security_sent_by(uint8_t v) { set_byte(2026, v); }
    uint8_t min_security_language() const { return byte_at(2032); }
    void set_min_security_language(uint8_t v) { set_byte(2032, v); }
    uint8_t min_security_hidden() const { return byte_at(2068); }
    void set_min_security_hidden(uint8_t v) { set_byte(2068, v); }
    uint8_t min_security_name() const { return byte_at(2072); }
    void set_min_security_name(uint8_t v) { set_byte(2072, v); }
    uint8_t min_security_location() const { return byte_at(2073); }
    void set_min_security_location(uint8_t v) { set_byte(2073, v); }
    uint8_t min_security_phone() const { return byte_at(2074); }
    void set_min_security_phone(uint8_t v) { set_byte(2074, v); }
    uint8_t min_security_password() const { return byte_at(2075); }
    void set_min_security_password(uint8_t v) { set_byte(2075, v); }
    uint8_t min_security_screen_length() const { return byte_at(2077); }
    void set_min_security_screen_length(uint8_t v) { set_byte(2077, v); }
    uint8_t min_security_computer_type() const { return byte_at(2078); }
    void set_min_security_computer_type(uint8_t v) { set_byte(2078, v); }
    PString chat_colour_sysop() const { return string_at(3662, 10); }
    void set_chat_colour_sysop(const PString& v) { set_string(3662, 10, v); }
    PString chat_colour_caller() const { return string_at(3673, 10); }
    void set_chat_colour_caller(const PString& v) { set_string(3673, 10, v); }
    uint8_t uart_irq() const { return byte_at(5053); }
    void set_uart_irq(uint8_t v) { set_byte(5053, v); }
    uint16_t uart_base() const { return word_at(5054); }
    void set_uart_base(uint16_t v) { set_word(5054, v); }
    PString bbs_location() const { return string_at(5271, 30); }
    void set_bbs_location(const PString& v) { set_string(5271, 30, v); }
    // entry k (1..10)
    PString language_name(int k) const { return string_at(5281 + 21 * k, 20); }
    void set_language_name(int k, const PString& v) { set_string(5281 + 21 * k, 20, v); }
};

// One record of CONFER.CFG.
class ConferenceRecord : public RecordImage<718> {
public:
    // Uses 17 of the 718 bytes; the rest passes through unchanged as long as the whole record is
    // read before it is written.
    PString conference_name() const { return string_at(0, 16); }
    void set_conference_name(const PString& v) { set_string(0, 16, v); }
};

// The record of BBS.DAT.
class BbsCounters : public RecordImage<139> {
public:
    // Signed 32-bit, while calls_today is an unsigned word that wraps after 65535.
    int32_t total_calls() const { return longint_at(0); }
    void set_total_calls(int32_t v) { set_longint(0, v); }
    uint16_t calls_today() const { return word_at(17); }
    void set_calls_today(uint16_t v) { set_word(17, v); }
};
