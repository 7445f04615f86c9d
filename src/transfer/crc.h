// The two checksums of Zmodem: the CCITT CRC-16 (polynomial 0x1021, most
// significant bit first, in its augmented form) and the reflected IEEE CRC-32.
// One table lookup a byte; a block of CRC-32 eight bytes a step (slicing by 8).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace crc_tables {

constexpr std::array<uint16_t, 256> make_crc16() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned v = i << 8;
        for (int step = 0; step < 8; ++step) v = (v & 0x8000) ? ((v << 1) ^ 0x1021) : (v << 1);
        t[i] = static_cast<uint16_t>(v & 0xFFFF);
    }
    return t;
}

constexpr std::array<uint32_t, 256> make_crc32() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t v = i;
        for (int step = 0; step < 8; ++step) v = (v & 1) ? ((v >> 1) ^ 0xEDB88320u) : (v >> 1);
        t[i] = v;
    }
    return t;
}

// Slice k: the register's change for a byte followed by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> make_crc32_slices() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    t[0] = make_crc32();
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

}  // namespace crc_tables

inline constexpr std::array<uint16_t, 256> CRC16_TABLE = crc_tables::make_crc16();
inline constexpr std::array<uint32_t, 256> CRC32_TABLE = crc_tables::make_crc32();
inline constexpr std::array<std::array<uint32_t, 256>, 8> CRC32_SLICES = crc_tables::make_crc32_slices();

// The new byte enters at the bottom after the table step: run over a message
// and two zero bytes, the register holds the message's XMODEM CRC-16.
inline uint16_t crc16_update(uint8_t byte, uint16_t crc) {
    return static_cast<uint16_t>(((crc << 8) & 0xFFFF) ^ CRC16_TABLE[crc >> 8] ^ byte);
}

// Started at 0xFFFFFFFF and complemented at the end: zlib's CRC-32.
inline uint32_t crc32_update(uint8_t byte, uint32_t crc) { return CRC32_TABLE[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

// The register after n bytes at p: as crc32_update byte by byte.
inline uint32_t crc32_block(const uint8_t* p, std::size_t n, uint32_t crc) {
    const auto& t = CRC32_SLICES;
    for (; n >= 8; n -= 8, p += 8) {
        const uint32_t lo = crc ^ (p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
              t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; n > 0; --n) crc = crc32_update(*p++, crc);
    return crc;
}

// What an intact CRC-32 message leaves in the register once its four
// transmitted check bytes have been run through too.
constexpr uint32_t CRC32_RESIDUE = 0xDEBB20E3;
