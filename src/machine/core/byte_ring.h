// A ring of bytes, oldest first: the FIFOs of the serial chip, the FOSSIL's
// buffers and the loopback lines' wires. It holds at most capacity() bytes;
// its storage is the next power of two, so a mask finds each place.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

class ByteRing {
public:
    explicit ByteRing(std::size_t capacity)
        : capacity_(std::max<std::size_t>(capacity, 1)), mask_(std::bit_ceil(capacity_) - 1),
          bytes_(std::make_unique<uint8_t[]>(mask_ + 1)) {}

    std::size_t capacity() const { return capacity_; }
    std::size_t count() const { return count_; }
    std::size_t room() const { return capacity_ - count_; }
    bool empty() const { return count_ == 0; }
    // An empty ring starts again at the front of its storage.
    void clear() { head_ = count_ = 0; }

    // One byte behind the newest (room() > 0).
    void push(uint8_t b) {
        bytes_[(head_ + count_) & mask_] = b;
        ++count_;
    }
    // The newest byte (not empty()).
    uint8_t& back() { return bytes_[(head_ + count_ - 1) & mask_]; }
    uint8_t front() const { return bytes_[head_]; }
    uint8_t pop() {
        const uint8_t b = bytes_[head_];
        drop(1);
        return b;
    }
    void drop(std::size_t n) {
        count_ -= n;
        head_ = count_ == 0 ? 0 : (head_ + n) & mask_;
    }

    // The oldest bytes in one piece (the rest follows after drop()).
    const uint8_t* data() const { return bytes_.get() + head_; }
    std::size_t piece() const { return std::min(count_, mask_ + 1 - head_); }
    // Room behind the newest byte in one piece; commit() makes n of it count.
    uint8_t* space() { return bytes_.get() + ((head_ + count_) & mask_); }
    std::size_t space_piece() const { return std::min(room(), mask_ + 1 - ((head_ + count_) & mask_)); }
    void commit(std::size_t n) { count_ += n; }

    // As many of n bytes as there is room for; returns how many.
    std::size_t put(const uint8_t* p, std::size_t n) {
        n = std::min(n, room());
        if (n == 0) return 0;   // p may be null then (an empty vector's data)
        const std::size_t first = std::min(n, space_piece());
        std::memcpy(space(), p, first);
        std::memcpy(bytes_.get(), p + first, n - first);
        count_ += n;
        return n;
    }
    // Up to n of the oldest bytes; returns how many.
    std::size_t get(uint8_t* p, std::size_t n) {
        n = std::min(n, count_);
        if (n == 0) return 0;
        const std::size_t first = std::min(n, piece());
        std::memcpy(p, data(), first);
        std::memcpy(p + first, bytes_.get(), n - first);
        drop(n);
        return n;
    }

private:
    std::size_t capacity_;
    std::size_t mask_;
    std::unique_ptr<uint8_t[]> bytes_;
    std::size_t head_ = 0, count_ = 0;
};
