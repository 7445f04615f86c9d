/*
 * Builds the two text lines of each status-bar page from the caller's record and the door's state,
 * and puts them on the bar. A page is shown in three steps: its lines are composed, show_bar draws
 * them, then the marks that are on are written over blank brackets. The page number is kept in
 * bar_page, which is also what tells later whether a given page is up.
 */
#include "console/bar_pages.h"

#include "basics/text_format.h"
#include "call/door_state.h"
#include "call/waits.h"
#include "console/status_bar.h"

namespace {

// Decimal megabytes by whole division, so the remainder is dropped: 2,999,999 bytes show as 2.
constexpr int32_t BYTES_PER_MB = 1000000;

// A value between highlight marks, right-aligned in width columns.
PString field(int32_t value, uint8_t width) { return "^" + number_text(value, width) + "^"; }
// Adds no padding: callers that need a fixed width pad the text first, so that the carets are not
// counted in it.
PString field(const PString& text) { return "^" + text + "^"; }

// Name, location and comment are padded or cut to fixed widths, which keeps the brackets after
// them in the same columns for every caller. The Vip and Chat brackets stay blank here, and
// draw_marks fills them at fixed positions, so changing a label or width means checking those
// column constants too.
BarLines caller_page() {
    return {" User [" + field(pad_right(caller.user_name(), 30)) + "][" + field(pad_right(caller.location(), 30)) +
                "]  Vip [ ]",
            " Comment [" + field(pad_right(caller.comment(), 45)) + "]  Help F5-F8   Chat [ ]"};
}

// The minutes come from minutes_left at the moment the page is built, so they stand still until it
// is built again. Kill User is left blank for draw_marks.
BarLines counters_page() {
    return {" LvL [" + field(caller.security_level(), 3) + "] UL(#/Mb) [" + field(caller.upload_count(), 5) + "/" +
                field(caller.upload_bytes() / BYTES_PER_MB, 5) + "] Posted  [" + field(caller.messages_posted(), 5) +
                "] Calls [" + field(caller.call_count(), 5) + "]",
            " Min [" + field(minutes_left(), 3) + "] DL(#/Mb) [" + field(caller.download_count(), 5) + "/" +
                field(caller.download_bytes() / BYTES_PER_MB, 5) + "] Recived [" + field(caller.messages_read(), 5) +
                "] Kill User [ ]"};
}

BarLines transfer_page() {
    // The download line's month is labelled "UL Month" as well.
    return {" UL Week [" + field(caller.upload_week(), 11) + "]      UL Month [" + field(caller.upload_month(), 11) +
                "]      Byte Cred [" + field(caller.byte_credit(), 11) + "]",
            " DL Week [" + field(caller.download_week(), 11) + "]      UL Month [" +
                field(caller.download_month(), 11) + "]      File Cred [" + field(caller.file_credit(), 11) + "]"};
}

// Dates and times go in at their own length, so a shorter text moves everything to its right; the
// numbers are padded to a minimum width.
BarLines connection_page() {
    return {" Baud rate  [" + field(caller.baud_rate(), 5) + "] Top UL CPS [" + field(caller.top_upload_cps(), 4) +
                "] Lastdate [" + field(caller.last_date()) + "] First date [" + field(caller.first_date()) + "]",
            " Lock rate [" + field(caller.lock_rate(), 6) + "] Top DL CPS [" + field(caller.top_download_cps(), 4) +
                "] Lasttime [" + field(caller.last_time()) + "] Birthdate  [" + field(caller.birth_date()) + "]"};
}

const char* const ALT_KEYS_1 = " Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean [^S^]creen";
const char* const ALT_KEYS_2 = "      [^T^]ype File    [^Z^]end File  [^J^]ump 2 Dos [^L^]ockout";
// The caret after each hex escape also ends it. A hex digit placed directly after the escape would
// be read as part of it.
const char* const ARROW_KEYS_1 =
    " Shift: [^\x18^] Inc Time 1 Min    [^\x1a^] Inc Time 5 Min    To Inc Acx 5 [^Page Up^]";
const char* const ARROW_KEYS_2 =
    "        [^\x19^] Dec Time 1 Min    [^\x1b^] Dec Time 5 Min    To Dec Acx 5 [^Page Down^]";
const char* const EDIT_KEYS_1 = " Shift: [^Insert^] Toggle Vip  User    [^Home^] Will Send Bell To Wpke User Up ;)";
const char* const EDIT_KEYS_2 = "        [^Delete^] Toggle Kill User    [^End^]  Toggle 25/43/50 Screen Lines Mode";
const char* const FUNCTION_KEYS_1 =
    " [^F1^]..[^F4^] Information  [^F5^] Help: Alt Keys  [^F6^] Help: Arrow/PgUp/PgDn Keys";
const char* const FUNCTION_KEYS_2 =
    " [^F7^] Help: Ins/Home/Del/End Keys  [^F9^] About Door  [^F10^] Removes The Bar";
const char* const KIT_LINE = " \xc4\xc4^ Vexlor Version 2.66  Copyright (c) the Korven developers ^\xc4\xc4";

// The marks that are on; the page's brackets already hold spaces.
void draw_marks(uint8_t page) {
    // The column and row constants belong to one page's layout, hence the page test beside each
    // flag.
    if (page == 1 && caller.vip_user()) write_bar_mark(true, BAR_VIP_MARK_COLOUR, BAR_VIP_COLUMN, BAR_VIP_ROW);
    if (page == 1 && caller.wants_chat()) write_bar_mark(true, BAR_ALERT_MARK_COLOUR, BAR_CHAT_COLUMN, BAR_CHAT_ROW);
    if (page == 2 && caller.kill_user()) write_bar_mark(true, BAR_ALERT_MARK_COLOUR, BAR_KILL_COLUMN, BAR_KILL_ROW);
}

}  // namespace

// Pages 1 to 4 are composed afresh from current values on each call, 5 to 8 are fixed help texts,
// and 9 pairs about_line with the kit's own line. Any other number gives default lines.
BarLines bar_page_lines(uint8_t page) {
    switch (page) {
        case 1: return caller_page();
        case 2: return counters_page();
        case 3: return transfer_page();
        case 4: return connection_page();
        case 5: return {ALT_KEYS_1, ALT_KEYS_2};
        case 6: return {ARROW_KEYS_1, ARROW_KEYS_2};
        case 7: return {EDIT_KEYS_1, EDIT_KEYS_2};
        case 8: return {FUNCTION_KEYS_1, FUNCTION_KEYS_2};
        case 9: return {about_line, KIT_LINE};
        default: return {};
    }
}

void show_bar_page(uint8_t page) {
    // Tested before the range check, so hiding works whatever number BAR_HIDE_PAGE has.
    if (page == BAR_HIDE_PAGE) {
        hide_bar();
        return;
    }
    // A number out of range leaves the bar and bar_page as they were.
    if (page < 1 || page > BAR_LAST_PAGE) return;
    const BarLines lines = bar_page_lines(page);
    show_bar(lines.line1, lines.line2);
    bar_page = page;
    // Comes after show_bar, since the page's own text has spaces where the marks go and would
    // overwrite them.
    draw_marks(page);
}

// Both tests matter: the hide branch of show_bar_page does not itself change bar_page, so the
// number alone does not prove that the page is visible.
bool bar_shows_page(uint8_t page) { return bar_shown && bar_page == page; }

// Changes a single cell, so a flag can be switched without redrawing the page. Switching off
// writes a space in the normal text colour, and on_colour is then unused.
void write_bar_mark(bool on, uint8_t on_colour, uint8_t column, uint8_t row) {
    if (on)
        bar_write(on_colour, bar_background_colour, column, row, PString::of_char(BAR_MARK));
    else
        bar_write(bar_text_colour, bar_background_colour, column, row, " ");
}
