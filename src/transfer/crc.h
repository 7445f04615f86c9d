// The two checksums of Zmodem: the CCITT CRC-16 (polynomial 0x1021, most
// significant bit first, in its augmented form) and the reflected IEEE CRC-32.
// One table lookup a byte.
#pragma once

#include <array>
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

}  // namespace crc_tables

inline constexpr std::array<uint16_t, 256> CRC16_TABLE = crc_tables::make_crc16();
inline constexpr std::array<uint32_t, 256> CRC32_TABLE = crc_tables::make_crc32();

// The new byte enters at the bottom after the table step: run over a message
// and two zero bytes, the register holds the message's XMODEM CRC-16.
inline uint16_t crc16_update(uint8_t byte, uint16_t crc) {
    return static_cast<uint16_t>(((crc << 8) & 0xFFFF) ^ CRC16_TABLE[crc >> 8] ^ byte);
}

// Started at 0xFFFFFFFF and complemented at the end: zlib's CRC-32.
inline uint32_t crc32_update(uint8_t byte, uint32_t crc) { return CRC32_TABLE[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

// What an intact CRC-32 message leaves in the register once its four
// transmitted check bytes have been run through too.
constexpr uint32_t CRC32_RESIDUE = 0xDEBB20E3;
