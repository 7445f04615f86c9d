/*
 * Builds the waits, text reads, text matching and sends out of single driver calls, and reports
 * results through the shared port_status. A wait sets a TickTimer, polls the driver and calls
 * port_wait_step after each miss. That stores a plain timeout or abort code, which report_wait_end
 * turns into a reported error. Text reads pass their bytes through text_byte_ends, so terminators,
 * length limit and overflow follow one set of rules. Sends check for room first unless
 * OPT_NO_ROOM_CHECK is set, and transmit_block writes straight into the output ring when the port
 * has direct_buffers.
 */
#include "serial/port_ops.h"

#include <cstring>

#include "machine/core/cpu.h"

namespace {

// The modulus strips the error class, so the code is recognised both in the plain form wait_over
// stores and with PST_CLASS_ERROR added.
bool wait_ended(uint16_t status) {
    uint16_t code = status % PST_CLASS_ERROR;
    return code == PST_TIMEOUT || code == PST_ABORTED;
}

// Reports a wait's end (2923 or 2926) as an error, when that is how it ended.
void report_wait_end(PortRecord* port) {
    // Taking the class off before adding it keeps a status that already carries it from getting it
    // twice.
    if (wait_ended(port_status)) port_driver().report_port_error(port, port_status % PST_CLASS_ERROR + PST_CLASS_ERROR);
}

// Expiry and abort, without giving up the time slice.
bool wait_over(PortRecord* port, const TickTimer& timer) {
    // The order settles ties: a wait that has expired ends as PST_TIMEOUT and abort_check is not
    // asked.
    if (timer_expired(timer)) {
        port_status = PST_TIMEOUT;
        return true;
    }
    if (port->abort_check && port->abort_check()) {
        port_status = PST_ABORTED;
        return true;
    }
    return false;
}

// Only ASCII letters change, for example 0x61 to 0x41; bytes from 0x80 up pass through untouched.
uint8_t upper_ascii(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 0x20) : c; }

// Works on a copy, so the caller's set keeps its members. An empty set skips the folding.
TerminatorSet folded_if_ignoring_case(PortRecord* port, const TerminatorSet& terminators) {
    TerminatorSet set = terminators;
    if (set.any() && (port->options & OPT_IGNORE_CASE)) fold_terminator_case(set);
    return set;
}

// Whether byte b at 1-based position i ends a text.
bool ends_text(const TerminatorSet& set, uint8_t b, unsigned i, uint8_t max) {
    // A max of 0 means no length limit. With max 5 the fifth byte ends the text whatever its
    // value.
    return set.test(b) || (max > 0 && i >= max);
}

// The text as it stands when byte i (1-based, already stored) ended it.
void cut_ended_text(PortRecord* port, PString& text, const TerminatorSet& set, uint8_t b, unsigned i) {
    text.resize(i);
    // The terminator is dropped even when it arrives exactly at the maximum: with max 3, the bytes
    // A, B, CR give "AB" if CR is in the set.
    if (set.test(b) && !(port->options & OPT_KEEP_TERMINATOR)) text.resize(i - 1);
}

struct Counts {
    uint16_t in_free = 0, out_free = 0, in_used = 0, out_used = 0;
};

// Gathers the driver's four output arguments in one value, so that input_count, output_count and
// output_free can each pick a single figure.
Counts counts_of(PortRecord* port) {
    Counts c;
    port_driver().buffer_counts(port, c.in_free, c.out_free, c.in_used, c.out_used);
    return c;
}

// Appends the i-th received byte; true when the text is complete (ended by
// a terminator or the maximum) or too long.
bool text_byte_ends(PortRecord* port, PString& text, const TerminatorSet& set, uint8_t max, uint8_t b, unsigned i) {
    // The text must grow before the store, because i is 1-based and index i - 1 exists only after
    // the resize.
    text.resize(i);
    text[i - 1] = b;
    if (ends_text(set, b, i, max)) {
        cut_ended_text(port, text, set, b, i);
        return true;
    }
    // Tested after the normal end, so a terminator in the very last place still completes the
    // text. Otherwise the error is reported and the full text stays with the caller.
    if (i == PString::max_size) {
        port_driver().report_port_error(port, PST_TEXT_TOO_LONG + PST_CLASS_ERROR);
        return true;
    }
    return false;
}

}  // namespace

TerminatorSet terminator_set(std::initializer_list<uint8_t> bytes) {
    TerminatorSet set;
    for (uint8_t b : bytes) set.set(b);
    return set;
}

// Works by code range and not by letter: 'Q' (0x51) gains 'q' (0x71), but '[' (0x5B) also gains
// '{' (0x7B). CR (0x0D) lies outside both ranges and stays alone.
void fold_terminator_case(TerminatorSet& set) {
    for (unsigned c = 0x40; c <= 0x60; ++c)
        if (set.test(c)) set.set(c + 0x20);
    for (unsigned c = 0x60; c <= 0x80; ++c)
        if (set.test(c)) set.set(c - 0x20);
}

bool port_wait_step(PortRecord* port, const TickTimer& timer) {
    if (wait_over(port, timer)) return true;
    timer_wait_pass();
    return false;
}

// b stays 255 when the wait ends without a byte, so port_status is what tells a failure from a
// received 0xFF.
void receive_byte_wait(PortRecord* port, uint8_t& b, uint16_t ticks) {
    port_status = 0;
    b = 255;
    // A byte already waiting is taken before a timer is set up, so even ticks of 0 delivers it.
    if (port_driver().input_ready(port)) {
        port_driver().receive_byte(port, b);
        return;
    }
    TickTimer timer;
    timer_set_ticks(timer, ticks);
    while (!port_driver().input_ready(port)) {
        if (port_wait_step(port, timer)) {
            report_wait_end(port);
            return;
        }
    }
    port_driver().receive_byte(port, b);
}

// Waits until the n-th waiting byte (1-based) exists, then looks at it without taking it from the
// input. As in receive_byte_wait, b is 255 if that never happens.
void peek_input_wait(PortRecord* port, uint8_t& b, uint16_t n, uint16_t ticks) {
    port_status = 0;
    b = 255;
    // For the next byte the cheaper readiness question is enough; looking at byte 3 needs a count
    // of at least 3.
    auto enough = [&] { return n == 1 ? port_driver().input_ready(port) : input_count(port) >= n; };
    if (!enough()) {
        TickTimer timer;
        timer_set_ticks(timer, ticks);
        while (!enough()) {
            if (port_wait_step(port, timer)) {
                report_wait_end(port);
                return;
            }
        }
    }
    port_driver().peek_input(port, b, n);
}

// Tells whether a read could finish a text right now. It only peeks, so the bytes remain for
// receive_text_now.
bool input_has_text(PortRecord* port, uint8_t max, const TerminatorSet& terminators) {
    if (!port->direct_buffers) {
        port_driver().report_port_error(port, PST_NEEDS_DIRECT_BUFFERS + PST_CLASS_ERROR);
        return false;
    }
    uint16_t n = input_count(port);
    // Enough bytes for the maximum complete a text whatever they are, so no scan is needed.
    if (max > 0 && n >= max) return true;
    if (terminators.none()) return false;
    TerminatorSet set = folded_if_ignoring_case(port, terminators);
    for (uint16_t i = 1; i <= n; ++i) {
        uint8_t b = 0;
        port_driver().peek_input(port, b, i);
        if (set.test(b)) return true;
        // i has 16 bits: with n at 0xFFFF the increment would wrap to 0 and the loop would never
        // end.
        if (i == 0xFFFF) break;
    }
    return false;
}

// Reads a text from what has already arrived and never waits for more.
void receive_text_now(PortRecord* port, PString& text, uint8_t max, const TerminatorSet& terminators) {
    port_status = 0;
    text.clear();
    if (max == 0 && terminators.none()) {
        port_driver().report_port_error(port, PST_BAD_PARAMETER + PST_CLASS_ERROR);
        return;
    }
    TerminatorSet set = folded_if_ignoring_case(port, terminators);
    // With the precheck an unfinished text stays whole in the input and PST_NO_DATA is reported,
    // even if some bytes are there. Without it the loop below consumes bytes as it goes and can
    // return a partial text.
    if (!(port->options & OPT_NO_TEXT_PRECHECK) && port->direct_buffers && !input_has_text(port, max, set)) {
        port_driver().report_port_error(port, PST_NO_DATA + PST_CLASS_ERROR);
        return;
    }
    for (unsigned i = 1;; ++i) {
        if (!port_driver().input_ready(port)) {
            // Nothing read at all is told apart from a text that broke off. If A and B came
            // without an end, the loop stops at i = 3 and text keeps those two bytes.
            port_driver().report_port_error(port, (i == 1 ? PST_NO_DATA : PST_TEXT_INCOMPLETE) + PST_CLASS_ERROR);
            text.resize(i - 1);
            return;
        }
        uint8_t b = 0;
        port_driver().receive_byte(port, b);
        // The byte of a failed receive is not added; text keeps the i - 1 bytes before it.
        if (port_status != 0) {
            text.resize(i - 1);
            return;
        }
        if (text_byte_ends(port, text, set, max, b, i)) return;
    }
}

// With direct_buffers one timer covers the whole text, which is scanned in place and read once
// complete. Without them bytes are taken one by one, each with its own wait.
void receive_text_wait(PortRecord* port, PString& text, uint8_t max, const TerminatorSet& terminators,
                       uint16_t ticks) {
    port_status = 0;
    text.clear();
    // Nothing could end such a text: say so now rather than after the whole wait.
    if (max == 0 && terminators.none()) {
        port_driver().report_port_error(port, PST_BAD_PARAMETER + PST_CLASS_ERROR);
        return;
    }
    TickTimer timer;
    timer_set_ticks(timer, ticks);
    TerminatorSet set = folded_if_ignoring_case(port, terminators);

    if (port->direct_buffers) {
        // Keeps how the wait failed, because receive_text_now clears port_status.
        uint16_t w = 0;
        while (!input_has_text(port, max, set)) {
            if (port_status != 0) {   // the driver failed the scan
                w = port_status;
                break;
            }
            if (port_wait_step(port, timer)) {
                w = port_status;
                break;
            }
        }
        // With the precheck on, a failed wait returns an empty text and leaves the received bytes
        // in the input. With it off, the read below still collects what came.
        if (w != 0 && !(port->options & OPT_NO_TEXT_PRECHECK)) {
            port_driver().report_port_error(port, w % PST_CLASS_ERROR + PST_CLASS_ERROR);
            return;
        }
        receive_text_now(port, text, max, set);
        uint16_t r = port_status % PST_CLASS_ERROR;
        // The wait's own ending outranks a missing or partial text, and also a text that became
        // complete just after the last scan. Other errors, such as a text too long, stand as the
        // read reported them.
        if (w != 0 && (r == 0 || r == PST_NO_DATA || r == PST_TEXT_INCOMPLETE))
            port_driver().report_port_error(port, w % PST_CLASS_ERROR + PST_CLASS_ERROR);
        return;
    }

    for (unsigned i = 1;; ++i) {
        uint8_t b = 0;
        // The full ticks apply anew to every byte here, so a slow text may take longer than ticks
        // in total.
        receive_byte_wait(port, b, ticks);
        if (port_status != 0) {
            // A receive that found no data becomes an incomplete text; a timeout or abort was
            // already reported by receive_byte_wait.
            if (port_status % PST_CLASS_ERROR == PST_NO_DATA)
                port_driver().report_port_error(port, PST_TEXT_INCOMPLETE + PST_CLASS_ERROR);
            text.resize(i - 1);
            return;
        }
        if (text_byte_ends(port, text, set, max, b, i)) return;
    }
}

// The room check covers the text as a whole: 20 bytes with room for 12 send nothing. With
// OPT_NO_ROOM_CHECK bytes go out until one fails. An empty text is accepted, whereas
// transmit_bytes rejects a length of 0.
void transmit_text(PortRecord* port, const PString& text) {
    port_status = 0;
    if (!(port->options & OPT_NO_ROOM_CHECK) && output_free(port) < text.size()) {
        port_driver().report_port_error(port, PST_OVERFLOW + PST_CLASS_ERROR);
        return;
    }
    // Cleared again after the room query, so that the loop reacts only to transmit_byte.
    port_status = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        port_driver().transmit_byte(port, text[i]);
        if (port_status != 0) return;
    }
}

namespace {

// The checks both sends begin with: false (reported) for a length of 0, and
// without OPT_NO_ROOM_CHECK for less room than length.
bool may_send(PortRecord* port, uint16_t length) {
    if (length == 0) {
        port_driver().report_port_error(port, PST_BAD_PARAMETER + PST_CLASS_ERROR);
        return false;
    }
    if (!(port->options & OPT_NO_ROOM_CHECK) && output_free(port) < length) {
        port_driver().report_port_error(port, PST_OVERFLOW + PST_CLASS_ERROR);
        return false;
    }
    port_status = 0;
    return true;
}

// transmit_byte for each byte in order until one fails.
void send_each(PortRecord* port, const uint8_t* buffer, uint16_t length, uint16_t& sent) {
    // The failing byte is not counted. The loop adds to sent, so the callers zero it beforehand.
    for (uint16_t i = 0; i < length; ++i) {
        port_driver().transmit_byte(port, buffer[i]);
        if (port_status != 0) return;
        ++sent;
    }
}

}  // namespace

void transmit_bytes(PortRecord* port, const uint8_t* buffer, uint16_t length, uint16_t& sent) {
    port_status = 0;
    sent = 0;
    if (may_send(port, length)) send_each(port, buffer, length, sent);
}

void transmit_block(PortRecord* port, const uint8_t* buffer, uint16_t length, uint16_t& sent) {
    port_status = 0;
    sent = 0;
    if (!port->direct_buffers) {
        // The driver's block write, else byte by byte. What it did not take
        // had no room: only OPT_NO_ROOM_CHECK lets that pass unreported.
        if (!may_send(port, length)) return;
        if (!port_driver().write_block(port, buffer, length, sent)) {
            // Clears what the refused block write left in port_status; otherwise send_each would
            // stop after its first byte.
            port_status = 0;
            send_each(port, buffer, length, sent);
            return;
        }
        if (sent < length && !(port->options & OPT_NO_ROOM_CHECK))
            port_driver().report_port_error(port, PST_OVERFLOW + PST_CLASS_ERROR);
        return;
    }
    if (length == 0) {
        port_driver().report_port_error(port, PST_BAD_PARAMETER + PST_CLASS_ERROR);
        return;
    }
    uint16_t free = output_free(port);
    if (free < length) {
        if (!(port->options & OPT_NO_ROOM_CHECK)) {
            port_driver().report_port_error(port, PST_OVERFLOW + PST_CLASS_ERROR);
            return;
        }
        // With OPT_NO_ROOM_CHECK the block is cut to what fits, possibly to 0, and sent tells the
        // caller how much was taken.
        length = free;
    }
    port_status = 0;
    // The interrupt side empties the same ring, so the bytes, out_head and out_count must change
    // as one step.
    uint16_t flags = save_flags_cli();
    if (length > 0) {
        // Copies in up to two pieces around the ring's end. In a ring of 100 bytes with the head
        // at offset 90, a length of 25 puts 10 at the end and 15 at the start, leaving the head at
        // offset 15.
        std::size_t first = static_cast<std::size_t>(port->out_end - port->out_head);
        if (first > length) first = length;
        std::memcpy(port->out_head, buffer, first);
        std::size_t rest = length - first;
        if (rest > 0) {
            std::memcpy(port->out_buffer, buffer + first, rest);
            port->out_head = port->out_buffer + rest;
        } else {
            port->out_head += first;
        }
        // A piece that ends exactly at out_end must wrap here, since the next write starts at
        // out_head and needs room behind it.
        if (port->out_head == port->out_end) port->out_head = port->out_buffer;
        port->out_count = static_cast<uint16_t>(port->out_count + length);
    }
    // Started only after data and count are in place, and before interrupts come back.
    port_driver().start_transmitter(port);
    restore_flags(flags);
    sent = length;
}

void flush_input(PortRecord* port) { port_driver().flush_buffers(port, true, false); }
void flush_output(PortRecord* port) { port_driver().flush_buffers(port, false, true); }
uint16_t input_count(PortRecord* port) { return counts_of(port).in_used; }
uint16_t output_count(PortRecord* port) { return counts_of(port).out_used; }
uint16_t output_free(PortRecord* port) { return counts_of(port).out_free; }

// Waits for the output ring to empty, not for the chip to finish its last bytes; transmitter_empty
// answers that. The result of port_wait_step can be ignored because it also sets port_status,
// which ends the loop.
void drain_output(PortRecord* port, uint16_t ticks) {
    port_status = 0;
    TickTimer timer;
    timer_set_ticks(timer, ticks);
    while (port_status == 0 && port->out_count != 0) port_wait_step(port, timer);
    report_wait_end(port);
}

void enable_hw_flow(PortRecord* port, uint16_t high_water, uint16_t low_water, uint8_t flags) {
    port_driver().set_hw_flow(port, true, high_water, low_water, flags);
}

// The driver sets both lines in one call, so the line that is not meant to change is passed on as
// modem_control last recorded it.
void set_dtr(PortRecord* port, bool on) { port_driver().set_dtr_rts(port, on, (port->modem_control & MCR_RTS) != 0); }
void set_rts(PortRecord* port, bool on) { port_driver().set_dtr_rts(port, (port->modem_control & MCR_DTR) != 0, on); }

bool transmitter_empty(PortRecord* port) {
    uint8_t v = port_driver().read_line_status(port);
    // Error bits stay latched until they are reported.
    constexpr uint8_t error_bits = LSR_OVERRUN | LSR_PARITY | LSR_FRAMING;
    // Reading the line status register clears the error bits in the chip, so earlier ones are
    // merged with the fresh value. The other bits come from v alone.
    port->line_status = static_cast<uint8_t>((port->line_status & error_bits) | v);
    return (v & LSR_TX_EMPTY) != 0;
}

// Consumes input until the wanted text has gone by; bytes before it and the match itself are
// discarded. Success returns with port_status 0.
void wait_for_text(PortRecord* port, const PString& text, uint16_t ticks) {
    port_status = 0;
    const bool fold = (port->options & OPT_IGNORE_CASE) != 0;
    PString wanted = text;
    if (fold)
        for (std::size_t i = 0; i < wanted.size(); ++i) wanted[i] = upper_ascii(wanted[i]);
    TickTimer timer;
    timer_set_ticks(timer, ticks);
    std::size_t matched = 0;
    for (;;) {
        bool got = false;
        if (port_driver().input_ready(port)) {
            uint8_t b = 0;
            port_driver().receive_byte(port, b);
            if (port_status != 0) break;
            got = true;
            if (fold) b = upper_ascii(b);
            if (!wanted.empty()) {   // an empty text never matches
                ++matched;
                if (b == wanted[matched - 1]) {
                    if (matched == wanted.size()) return;
                } else {
                    // A mismatched byte may itself start the text: waiting for "OK" on input
                    // "OOK", the second O sets matched to 1 and the K completes it.
                    matched = (b == wanted[0]) ? 1 : 0;
                }
            }
        }
        // Expiry and abort on every pass; the time slice goes only when nothing came.
        if (got ? wait_over(port, timer) : port_wait_step(port, timer)) break;
    }
    // A failed receive also arrives here and keeps its own status, since report_wait_end acts only
    // on the two wait codes.
    report_wait_end(port);
}

void set_abort_check(PortRecord* port, PortAbortCheck check) {
    port_status = 0;
    // Passing null removes the check by storing a function in its place, not a null pointer.
    port->abort_check = check ? check : port_never_abort;
}

void set_port_options(PortRecord* port, uint16_t bits) {
    port_status = 0;
    port->options = static_cast<uint16_t>(port->options | (bits & ~OPT_PROTECTED));
}

void clear_port_options(PortRecord* port, uint16_t bits) {
    port_status = 0;
    // Protected bits are removed from the request before it is inverted, so they survive in
    // options whatever the caller passes.
    port->options = static_cast<uint16_t>(port->options & ~(bits & ~OPT_PROTECTED));
}

bool port_options_set(PortRecord* port, uint16_t bits) {
    port_status = 0;
    // True only if all the asked bits are set; bits of 0 therefore gives true. Protected bits can
    // be tested too.
    return (port->options & bits) == bits;
}
