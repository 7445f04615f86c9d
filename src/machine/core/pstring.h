// PString: a length-prefixed byte string of at most 255 bytes.
// Growth past 255 bytes is cut. Bytes are CP437; no terminator is kept.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

class PString {
public:
    static constexpr std::size_t max_size = 255;

    PString() = default;
    PString(const char* s) { assign(s, std::strlen(s)); }
    PString(std::string_view s) { assign(s.data(), s.size()); }
    PString(const std::string& s) { assign(s.data(), s.size()); }
    PString(const void* data, std::size_t n) { assign(static_cast<const char*>(data), n); }
    static PString of_char(uint8_t c) { PString p; p.push_back(c); return p; }

    std::size_t size() const { return len_; }
    std::size_t length() const { return len_; }
    bool empty() const { return len_ == 0; }
    void clear() { len_ = 0; }

    uint8_t* data() { return bytes_; }
    const uint8_t* data() const { return bytes_; }
    uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    uint8_t operator[](std::size_t i) const { return bytes_[i]; }
    uint8_t back() const { return len_ ? bytes_[len_ - 1] : 0; }

    // Sets the length; new bytes (when growing) are left as they were.
    void resize(std::size_t n) { len_ = static_cast<uint8_t>(std::min(n, max_size)); }

    void push_back(uint8_t c) {
        if (len_ < max_size) bytes_[len_++] = c;
    }
    PString& append(const void* data, std::size_t n) {
        std::size_t room = max_size - len_;
        if (n > room) n = room;
        std::memmove(bytes_ + len_, data, n);
        len_ = static_cast<uint8_t>(len_ + n);
        return *this;
    }
    PString& append(const PString& s) { return append(s.bytes_, s.len_); }
    PString& operator+=(const PString& s) { return append(s); }
    PString& operator+=(uint8_t c) { push_back(c); return *this; }
    PString& operator+=(char c) { push_back(static_cast<uint8_t>(c)); return *this; }
    PString& operator+=(const char* s) { return append(s, std::strlen(s)); }
    friend PString operator+(PString a, const PString& b) { a.append(b); return a; }
    friend PString operator+(PString a, const char* b) { a += b; return a; }
    friend PString operator+(PString a, char c) { a += c; return a; }
    friend PString operator+(const char* a, const PString& b) { PString r(a); r.append(b); return r; }

    // 0-based position of the first occurrence, or npos.
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t find(uint8_t c, std::size_t from = 0) const {
        for (std::size_t i = from; i < len_; ++i)
            if (bytes_[i] == c) return i;
        return npos;
    }
    std::size_t find(const PString& s, std::size_t from = 0) const {
        if (s.len_ == 0) return from <= len_ ? from : npos;
        for (std::size_t i = from; i + s.len_ <= len_; ++i)
            if (std::memcmp(bytes_ + i, s.bytes_, s.len_) == 0) return i;
        return npos;
    }
    bool contains(uint8_t c) const { return find(c) != npos; }

    // 0-based substring; out-of-range parts are dropped.
    PString substr(std::size_t pos, std::size_t n = max_size) const {
        if (pos >= len_) return {};
        return PString(bytes_ + pos, std::min(n, len_ - pos));
    }
    // Removes n bytes at 0-based pos.
    void erase(std::size_t pos, std::size_t n = max_size) {
        if (pos >= len_) return;
        n = std::min(n, len_ - pos);
        std::memmove(bytes_ + pos, bytes_ + pos + n, len_ - pos - n);
        len_ = static_cast<uint8_t>(len_ - n);
    }
    // Inserts s at 0-based pos; the result is cut at 255 bytes.
    void insert(std::size_t pos, const PString& s) {
        if (pos > len_) pos = len_;
        PString tail = substr(pos);
        resize(pos);
        append(s);
        append(tail);
    }

    std::string str() const { return std::string(reinterpret_cast<const char*>(bytes_), len_); }
    std::string_view view() const { return {reinterpret_cast<const char*>(bytes_), len_}; }

    friend bool operator==(const PString& a, const PString& b) {
        return a.len_ == b.len_ && std::memcmp(a.bytes_, b.bytes_, a.len_) == 0;
    }
    friend bool operator==(const PString& a, const char* b) { return a.view() == b; }

    // The on-disk form: length byte then text (string[n] takes n+1 bytes).
    // Reads at most max_len bytes of text from a field; the length byte is cut to max_len.
    static PString from_field(const uint8_t* field, std::size_t max_len) {
        std::size_t n = std::min<std::size_t>(field[0], max_len);
        return PString(field + 1, n);
    }
    // Writes into a field of max_len+1 bytes; text is cut to max_len. Bytes past
    // the new length are left untouched, as the original program would.
    void to_field(uint8_t* field, std::size_t max_len) const {
        std::size_t n = std::min<std::size_t>(len_, max_len);
        field[0] = static_cast<uint8_t>(n);
        std::memcpy(field + 1, bytes_, n);
    }

private:
    void assign(const char* s, std::size_t n) {
        len_ = static_cast<uint8_t>(std::min(n, max_size));
        // GCC's bounds check cannot see that len_ <= n when s is a short std::string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
        std::memcpy(bytes_, s, len_);
#pragma GCC diagnostic pop
    }
    uint8_t len_ = 0;
    uint8_t bytes_[max_size] = {};
};
