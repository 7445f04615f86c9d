#include "machine/core/byte_ring.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string take(ByteRing& r, std::size_t n) {
    std::string s(n, '\0');
    s.resize(r.get(reinterpret_cast<uint8_t*>(s.data()), n));
    return s;
}

std::size_t put(ByteRing& r, const std::string& s) { return r.put(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// Blocks go in as far as there is room and come out in order across the end
// of the storage; an empty block (an empty buffer's null pointer) is nothing.
TEST(ByteRing, BlocksInOrderAcrossTheEndAndEmptyOnesAreNothing) {
    ByteRing r(6);
    EXPECT_EQ(put(r, "abcde"), 5u);
    EXPECT_EQ(take(r, 3), "abc");
    EXPECT_EQ(put(r, "fghij"), 4u) << "the room that was left";
    EXPECT_EQ(r.count(), 6u);
    EXPECT_EQ(take(r, 10), "defghi");
    uint8_t* volatile none = nullptr;   // as an empty vector's data(), known only when it runs
    EXPECT_EQ(r.put(none, 0), 0u);
    EXPECT_EQ(r.get(none, 0), 0u);
    EXPECT_TRUE(r.empty());
}

}  // namespace
