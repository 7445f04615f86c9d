#include "console/line_input.h"

#include "basics/text_format.h"
#include "call/door_state.h"
#include "console/keys.h"
#include "terminal/output.h"

namespace {

constexpr const char* CURSOR_LEFT = "\x1b[1D";
// CURSOR_LEFT is four bytes long, so this many whole sequences fit in one PString.
constexpr std::size_t LEFTS_PER_PRINT = PString::max_size / 4;

// These codes are above 32 and would otherwise be typed as text; Up and Down are listed so that
// they reach the switch in input_line and do nothing.
bool is_editing_key(uint8_t k) {
    return k == KEY_HOME || k == KEY_UP || k == KEY_LEFT || k == KEY_RIGHT || k == KEY_END || k == KEY_DOWN ||
           k == KEY_DELETE;
}

uint8_t to_upper(uint8_t k) { return (k >= 'a' && k <= 'z') ? static_cast<uint8_t>(k - 32) : k; }

// One field being edited: the working text, the cursor and how to draw.
class Field {
public:
    Field(uint8_t width, uint8_t fill, bool masked) : width_(width), fill_(fill), masked_(masked) {}

    // Text as it shows: "?" for every character when masked.
    void show(const PString& s) const {
        if (s.empty()) return;
        // Masking keeps the length, so the cursor arithmetic is the same for masked and plain
        // fields.
        print(masked_ ? repeat_char('?', static_cast<uint8_t>(s.size())) : s);
    }
    void show_char(uint8_t c) const { show(PString::of_char(c)); }
    void fills(std::size_t n) const {
        if (n > 0) print(repeat_char(fill_, static_cast<uint8_t>(n)));
    }
    static void spaces(std::size_t n) {
        if (n > 0) print(repeat_char(' ', static_cast<uint8_t>(n)));
    }
    static void lefts(std::size_t n) {
        while (n > 0) {
            const std::size_t now = n < LEFTS_PER_PRINT ? n : LEFTS_PER_PRINT;
            PString moves;
            for (std::size_t i = 0; i < now; ++i) moves += CURSOR_LEFT;
            print(moves);
            n -= now;
        }
    }

    void draw(const PString& text) {
        w_ = text;
        cursor_ = w_.size();
        redraw();
    }

    void redraw() const {
        show(w_);
        fills(width_ - w_.size());
        lefts(width_ - cursor_);
    }

    // Typing overwrites rather than inserts: X at the start of "AB" gives "XB". The text grows
    // only with the cursor at its end.
    void type(uint8_t k) {
        if (w_.size() < width_) {
            if (cursor_ == w_.size()) w_.push_back(k);
            else w_[cursor_] = k;
            ++cursor_;
            show_char(k);
        } else if (cursor_ < w_.size()) {
            w_[cursor_] = k;
            ++cursor_;
            show_char(k);
        } else {
            // The field is full and the cursor stands behind it, so the last character is replaced
            // and cursor_ stays where it was.
            print(CURSOR_LEFT);
            show_char(k);
            if (!w_.empty()) w_[w_.size() - 1] = k;
        }
    }

    void backspace() {
        if (cursor_ == 0) return;
        if (cursor_ == w_.size()) {
            w_.erase(w_.size() - 1, 1);
            --cursor_;
            print(CURSOR_LEFT + PString::of_char(fill_) + CURSOR_LEFT);
            return;
        }
        // In "ABCD" with width 5 and cursor 2, B goes: 2 lefts, "ACD", 2 fills, then 4 lefts back
        // to column 1.
        const std::size_t old_cursor = cursor_;
        w_.erase(cursor_ - 1, 1);
        --cursor_;
        lefts(old_cursor);
        show(w_);
        fills(width_ - w_.size());
        lefts(width_ - cursor_);
    }

    void left() {
        if (cursor_ == 0) return;
        --cursor_;
        print(CURSOR_LEFT);
    }

    void right() {
        if (cursor_ >= w_.size()) return;
        // Reprinting the character under the cursor moves it right without changing the screen.
        show_char(w_[cursor_]);
        ++cursor_;
    }

    void remove() {
        if (w_.empty()) return;
        if (cursor_ == 0) {
            w_.erase(0, 1);
            show(w_);
            fills(1);
            lefts(w_.size() + 1);
            return;
        }
        if (cursor_ < w_.size()) w_.erase(cursor_, 1);
        // The tail starts one character before the cursor, hence the single left first. Deleting C
        // from "ABCD" at cursor 2 prints "BD" and a fill from column 1, and 2 lefts return to
        // column 2.
        const PString tail = w_.substr(cursor_ - 1);
        print(CURSOR_LEFT);
        show(tail);
        fills(1);
        lefts(tail.size());
    }

    void home() {
        if (cursor_ == 0) return;
        lefts(cursor_);
        cursor_ = 0;
    }

    void end() {
        if (cursor_ >= w_.size()) return;
        show(w_.substr(cursor_));
        cursor_ = w_.size();
    }

    // Enter: the rest of the text, spaces over the fill, line end.
    void finish() const {
        // The cursor may be inside the text; printing the rest first keeps the spaces from erasing
        // it.
        show(w_.substr(cursor_));
        spaces(width_ - w_.size());
        new_line();
    }

    // Esc: the old text drawn again, spaces over the fill, line end.
    void cancel(const PString& old_text) const {
        lefts(cursor_);
        show(old_text);
        spaces(width_ > old_text.size() ? width_ - old_text.size() : 0);
        new_line();
    }

    const PString& text() const { return w_; }

private:
    uint8_t width_;
    uint8_t fill_;
    bool masked_;
    PString w_;
    std::size_t cursor_ = 0;
};

// The field of the input that waits for a key.
Field* open_field = nullptr;

class OpenField {
public:
    explicit OpenField(Field& f) : outer_(open_field) { open_field = &f; }
    ~OpenField() { open_field = outer_; }
    OpenField(const OpenField&) = delete;
    OpenField& operator=(const OpenField&) = delete;

private:
    Field* outer_;
};

}  // namespace

void redraw_line_input() {
    if (open_field) open_field->redraw();
}

bool input_line(PString& text, uint8_t width, bool clear, bool upper, uint8_t fill, bool masked) {
    input_escaped = false;
    if (clear) text.clear();
    if (text.size() > width) text.resize(width);
    Field field(width, fill, masked);
    field.draw(text);
    const OpenField open(field);
    for (;;) {
        uint8_t k = get_key();
        if (k == KEY_ENTER) {
            text = field.text();
            field.finish();
            return false;
        }
        if (k == KEY_ESC) {
            input_escaped = true;
            field.cancel(text);
            return true;
        }
        if (k >= 32 && !is_editing_key(k)) {
            field.type(upper ? to_upper(k) : k);
            continue;
        }
        switch (k) {
            case KEY_BACKSPACE: field.backspace(); break;
            case KEY_LEFT: field.left(); break;
            case KEY_RIGHT: field.right(); break;
            case KEY_DELETE: field.remove(); break;
            case KEY_HOME: field.home(); break;
            case KEY_END: field.end(); break;
            default: break;   // Up, Down and other control bytes do nothing
        }
    }
}
