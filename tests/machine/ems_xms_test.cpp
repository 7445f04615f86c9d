/*
 * Drives the expanded and extended memory managers the way a DOS program does, through interrupt
 * 0x67 for EMS and a far entry point obtained from interrupt 0x2F for XMS. Helpers load the
 * registers, make the call and return the registers for checking. Bytes are written to
 * conventional memory or the page frame, sent through the manager and compared after coming back.
 * The page and kilobyte counters must return to zero once the handles are released.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/core/cpu.h"
#include "machine/core/memory.h"
#include "machine/memory/ems.h"
#include "machine/memory/xms.h"
#include "support/machine_fixture.h"

namespace {

class EmsTest : public MachineTest {
protected:
    // The function number is in the high byte of ax and, when mapping, the physical page in the
    // low one. bx carries a page count or logical page, dx the handle, and the status returns in
    // ah.
    static Regs ems(uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) {
        Regs r;
        r.ax = ax;
        r.bx = bx;
        r.dx = dx;
        intr(0x67, r);
        return r;
    }
    static void fill(uint16_t seg, uint32_t bytes, uint8_t seed) {
        // 13 * 256 is a multiple of 256, so without the i >> 8 term the bytes would repeat every
        // 256. The term shifts each such block by one, and data misplaced by a block is noticed.
        for (uint32_t i = 0; i < bytes; ++i) mem_ptr(seg, 0)[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
    }
    // The length is passed along, so zero bytes do not end the string early.
    static std::string bytes(uint16_t seg, uint16_t off, uint32_t n) {
        return std::string(reinterpret_cast<const char*>(mem_ptr(seg, off)), n);
    }
};

TEST_F(EmsTest, DriverIsFoundByTheNameInItsVectorsSegment) {
    const FarPtr v = get_vector(0x67);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem_ptr(v.segment, 10)), 8), "EMMXXXX0");
    EXPECT_EQ(ems(0x4000).ah(), 0);                 // status
    Regs r = ems(0x4600);                           // version
    EXPECT_EQ(r.ah(), 0);
    EXPECT_GE(r.al(), 0x30);
    r = ems(0x4100);                                // page frame
    EXPECT_EQ(r.ah(), 0);
    EXPECT_EQ(r.bx, 0xE000);
    r = ems(0x4200);
    // bx is the free count and dx the total; they agree as long as nothing is allocated.
    EXPECT_EQ(r.bx, ems::TOTAL_PAGES);
    EXPECT_EQ(r.dx, ems::TOTAL_PAGES);
}

TEST_F(EmsTest, PagesKeepTheirBytesThroughTheFrame) {
    Regs r = ems(0x4300, 3);
    ASSERT_EQ(r.ah(), 0);
    const uint16_t handle = r.dx;
    EXPECT_EQ(ems(0x4200).bx, ems::TOTAL_PAGES - 3);
    // Three pages written through physical page 0, one after the other.
    std::string written[3];
    for (uint16_t page = 0; page < 3; ++page) {
        ASSERT_EQ(ems(0x4400, page, handle).ah(), 0);
        // The seeds 0, 50 and 100 give the three pages different contents, although all are
        // written at the same address.
        fill(0xE000, ems::PAGE_BYTES, static_cast<uint8_t>(page * 50));
        written[page] = bytes(0xE000, 0, ems::PAGE_BYTES);
    }
    // Read back in another order, and through another physical page.
    for (uint16_t page : {1, 0, 2}) {
        ASSERT_EQ(ems(0x4400, page, handle).ah(), 0);
        EXPECT_EQ(bytes(0xE000, 0, ems::PAGE_BYTES), written[page]) << page;
    }
    // The 2 in the low byte selects the third physical page, which lies two page lengths into the
    // frame.
    ASSERT_EQ(ems(0x4402, 1, handle).ah(), 0);
    EXPECT_EQ(bytes(0xE000, 2 * ems::PAGE_BYTES, ems::PAGE_BYTES), written[1]);
    EXPECT_EQ(ems(0x4C00, 0, handle).bx, 3);
    EXPECT_EQ(ems(0x4B00).bx, 1);
    // Errors: page beyond the handle's, physical page beyond the frame, unknown handle, too many pages.
    EXPECT_EQ(ems(0x4400, 3, handle).ah(), ems::EMS_LOGICAL_PAGE_RANGE);
    EXPECT_EQ(ems(0x4404, 0, handle).ah(), ems::EMS_PHYSICAL_PAGE_RANGE);
    EXPECT_EQ(ems(0x4400, 0, 0x77).ah(), ems::EMS_INVALID_HANDLE);
    EXPECT_EQ(ems(0x4300, ems::TOTAL_PAGES + 1).ah(), ems::EMS_MORE_THAN_TOTAL);
    // Three pages are held, so TOTAL_PAGES - 3 are free. One more than that fails for lack of free
    // pages, while TOTAL_PAGES + 1 above could not be met even by an empty pool.
    EXPECT_EQ(ems(0x4300, ems::TOTAL_PAGES - 2).ah(), ems::EMS_MORE_THAN_FREE);
    EXPECT_EQ(ems(0x4300, 0).ah(), ems::EMS_ZERO_PAGES);
    EXPECT_EQ(ems(0x5A00).ah(), ems::EMS_UNDEFINED_FUNCTION);
    // Releasing gives the pages back; the handle is gone.
    EXPECT_EQ(ems(0x4500, 0, handle).ah(), 0);
    EXPECT_EQ(ems::pages_in_use(), 0);
    EXPECT_EQ(ems(0x4500, 0, handle).ah(), ems::EMS_INVALID_HANDLE);
}

// Takes over the memory helpers of the EMS tests and adds the XMS calls.
class XmsTest : public EmsTest {
protected:
    // XMS is called through an address, not an interrupt: the first call must answer 0x80 for a
    // driver being present, and the second returns its entry in es:bx. The calls below depend on
    // that entry.
    void SetUp() override {
        EmsTest::SetUp();
        Regs r;
        r.ax = 0x4300;
        intr(0x2F, r);
        ASSERT_EQ(r.al(), 0x80);
        r.ax = 0x4310;
        intr(0x2F, r);
        entry = FarPtr{r.bx, r.es};
    }
    Regs xms(uint16_t ax, uint16_t dx = 0, uint16_t bx = 0) {
        Regs r;
        r.ax = ax;
        r.dx = dx;
        r.bx = bx;
        far_call(entry, r);
        return r;
    }
    // A move structure at 2000:0000.
    Regs move(uint32_t length, uint16_t src_handle, uint32_t src, uint16_t dst_handle, uint32_t dst) {
        // The structure takes 16 bytes: length at 0, source handle at 4 and its offset at 6,
        // target handle at 10 and its offset at 12. The driver finds it through ds:si.
        pokel(0x2000, 0, length);
        pokew(0x2000, 4, src_handle);
        pokel(0x2000, 6, src);
        pokew(0x2000, 10, dst_handle);
        pokel(0x2000, 12, dst);
        Regs r;
        r.ax = 0x0B00;
        r.ds = 0x2000;
        r.si = 0;
        far_call(entry, r);
        return r;
    }
    FarPtr entry;
};

TEST_F(XmsTest, MovesRoundTripBetweenConventionalAndExtendedMemory) {
    Regs r = xms(0x0000);
    EXPECT_EQ(r.ax, 0x0300);
    r = xms(0x0800);
    EXPECT_EQ(r.ax, xms::TOTAL_KB);
    r = xms(0x0900, 100);   // 100 KB
    ASSERT_EQ(r.ax, 1);
    const uint16_t handle = r.dx;
    EXPECT_EQ(xms::kb_in_use(), 100u);
    // 70000 bytes are more than one 64 KB segment, so the move has to cross a segment boundary.
    fill(0x3000, 70000, 9);
    // Read in two parts because an offset has 16 bits: 60000 bytes are 3750 or 0xEA6 paragraphs,
    // so the rest starts at 3EA6:0000.
    const std::string original = bytes(0x3000, 0, 60000) + bytes(0x3EA6, 0, 10000);
    // Out at offset 1000, in to another place; handle 0 takes a segment:offset.
    ASSERT_EQ(move(70000, 0, 0x30000000, handle, 1000).ax, 1);
    ASSERT_EQ(move(70000, handle, 1000, 0, 0x50000010).ax, 1);
    // The target begins 16 bytes into segment 0x5000, which puts the second part one paragraph
    // further on, at 5EA7:0000.
    EXPECT_EQ(bytes(0x5000, 0x10, 60000) + bytes(0x5EA7, 0, 10000), original);
    // Errors: odd length, unknown handles, beyond the block.
    r = move(3, 0, 0x30000000, handle, 0);
    // XMS reports failure as 0 in ax, with the reason in bl.
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.bl(), xms::XMS_INVALID_LENGTH);
    EXPECT_EQ(move(2, 0x77, 0, handle, 0).bl(), xms::XMS_INVALID_SOURCE_HANDLE);
    EXPECT_EQ(move(2, 0, 0x30000000, 0x77, 0).bl(), xms::XMS_INVALID_DEST_HANDLE);
    // The block is 102400 bytes. 2048 bytes at offset 101376 would end 1024 past it; in the next
    // check 4 bytes at 102398 end 2 past it.
    EXPECT_EQ(move(2048, 0, 0x30000000, handle, 100 * 1024 - 1024).bl(), xms::XMS_INVALID_DEST_OFFSET);
    EXPECT_EQ(move(4, handle, 100 * 1024 - 2, 0, 0x30000000).bl(), xms::XMS_INVALID_SOURCE_OFFSET);
    // The whole pool cannot be had while 100 KB of it are in use.
    r = xms(0x0900, xms::TOTAL_KB);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.bl(), xms::XMS_NO_MEMORY);
    EXPECT_EQ(xms(0x0E00, handle).dx, 100);
    EXPECT_EQ(xms(0x0A00, handle).ax, 1);
    EXPECT_EQ(xms::kb_in_use(), 0u);
    // Freeing the same handle again must fail and not be taken for a valid release.
    r = xms(0x0A00, handle);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.bl(), xms::XMS_INVALID_HANDLE);
}

}  // namespace
