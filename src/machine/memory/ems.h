// Expanded memory: an INT 67h manager (LIM EMS 4.0 functions 40h-46h, 4Bh,
// 4Ch) with 8 MiB of 16 KiB pages and a 64 KiB page frame of four physical
// pages at E000:0000. Its device header, whose name "EMMXXXX0" stands at
// offset 10 of the segment of the INT 67h vector, is how programs find it.
// A logical page lives in the frame while it is mapped there.
#pragma once

#include <cstdint>

namespace ems {

constexpr uint16_t DEVICE_SEGMENT = 0xF700;
constexpr uint16_t PAGE_FRAME_SEGMENT = 0xE000;
constexpr uint16_t PAGE_BYTES = 16384;
constexpr uint16_t PAGE_PARAS = PAGE_BYTES / 16;
constexpr uint16_t TOTAL_PAGES = 512;

// Status codes (AH).
enum : uint8_t {
    EMS_OK = 0x00,
    EMS_INVALID_HANDLE = 0x83,
    EMS_UNDEFINED_FUNCTION = 0x84,
    EMS_NO_HANDLES = 0x85,
    EMS_MORE_THAN_TOTAL = 0x87,
    EMS_MORE_THAN_FREE = 0x88,
    EMS_ZERO_PAGES = 0x89,
    EMS_LOGICAL_PAGE_RANGE = 0x8A,
    EMS_PHYSICAL_PAGE_RANGE = 0x8B,
};

// Installs the INT 67h vector and the device header.
void install();
// Pages allocated now (tests).
uint16_t pages_in_use();

}  // namespace ems

namespace ems {

// Copies paras paragraphs between conventional memory at segment and the
// handle's pages from paragraph at_para on, through physical page 0 of the
// page frame at frame (mapping each logical page in turn with INT 67h);
// to_pages: memory to the pages. False when a map fails.
bool copy_pages(uint16_t frame, uint16_t handle, uint32_t at_para, uint16_t segment, uint32_t paras, bool to_pages);

}  // namespace ems
