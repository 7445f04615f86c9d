// The Zmodem protocol's own bytes and frame types.
#pragma once

#include <cstdint>

constexpr uint8_t ZPAD = 0x2A;    // "*", starts every header
constexpr uint8_t ZDLE = 0x18;    // escape prefix (CAN)
constexpr uint8_t ZBIN = 0x41;    // binary header, CRC-16
constexpr uint8_t ZHEX = 0x42;    // hex header
constexpr uint8_t ZBIN32 = 0x43;  // binary header, CRC-32
constexpr uint8_t ZCRCE = 0x68;   // end of frame, no reply expected
constexpr uint8_t ZCRCG = 0x69;   // frame goes on, no reply expected
constexpr uint8_t ZCRCQ = 0x6A;   // frame goes on, ZACK expected
constexpr uint8_t ZCRCW = 0x6B;   // end of frame, ZACK expected
constexpr uint8_t ZRUB0 = 0x6C;   // escaped 0x7F
constexpr uint8_t ZRUB1 = 0x6D;   // escaped 0xFF

constexpr uint8_t ZRQINIT = 0;
constexpr uint8_t ZRINIT = 1;
constexpr uint8_t ZACK = 3;
constexpr uint8_t ZFILE = 4;
constexpr uint8_t ZSKIP = 5;
constexpr uint8_t ZNAK = 6;
constexpr uint8_t ZABORT = 7;
constexpr uint8_t ZFIN = 8;
constexpr uint8_t ZRPOS = 9;
constexpr uint8_t ZDATA = 10;
constexpr uint8_t ZEOF = 11;
constexpr uint8_t ZCRC = 13;
constexpr uint8_t ZCHALLENGE = 14;
constexpr uint8_t ZCAN = 16;
constexpr uint8_t ZCOMMAND = 18;

// ZRINIT flags in ZF0.
constexpr uint8_t ZRINIT_CANFC32 = 0x20;
constexpr uint8_t ZRINIT_ESCCTL = 0x40;

// Data byte numbers of the flags in a header.
constexpr int ZF0 = 3;
constexpr int ZF1 = 2;
constexpr int ZF2 = 1;
constexpr int ZF3 = 0;

constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
constexpr uint8_t CAN = 0x18;

// The file-management option that takes a file only when the sender's copy is newer.
constexpr uint8_t ZMNEW = 5;
// ZF0 of ZFILE asking to resume an interrupted transfer.
constexpr uint8_t ZCRESUM = 3;

// The receive side of the header search.
enum HuntState : uint8_t {
    HUNT_PAD = 0,        // looking for "*"
    HUNT_PAD_MORE = 1,   // "*" seen
    HUNT_FORMAT = 2,     // "*" ZDLE seen: the format byte comes
    HUNT_BIN16 = 3,      // a binary header with CRC-16
    HUNT_BIN32 = 4,      // a binary header with CRC-32
    HUNT_HEX = 5,        // a hex header
    HUNT_DONE = 6,       // a whole, valid header
};
