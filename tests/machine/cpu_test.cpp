/*
 * Exercises the emulated CPU's interrupt machinery: C++ callables are registered as handlers at
 * far addresses, reached through the vector table, and run either by a direct call or on request
 * of an interrupt controller. Direct calls go through intr() or far_call(); requests are queued in
 * a fake controller and delivered by machine_entry(), sti() or restore_flags(). At an outermost
 * entry the hook runs first, then the pumps, then pending interrupts, so a request raised by a
 * hook or pump is served in that same entry. FarPtr lists the offset first and the segment second,
 * while peekw(), poke() and mem_ptr() take the segment first.
 */
#include "machine/core/cpu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "machine/core/memory.h"
#include "machine/core/process.h"
#include "support/machine_fixture.h"

namespace {

// An interrupt controller that hands out the vectors it was given, in order.
class FakePic : public InterruptController {
public:
    // The front is the request to serve next. Asking for it leaves it queued and gives -1 when
    // there is none; acknowledging pops the front whatever number is passed, so it must not be
    // called on an empty queue.
    std::deque<int> pending;
    std::vector<int> acknowledged;
    int pending_vector() override { return pending.empty() ? -1 : pending.front(); }
    void acknowledge(int v) override {
        acknowledged.push_back(v);
        pending.pop_front();
    }
};

// Googletest builds a new fixture object for each test, so the queue and the list of acknowledged
// vectors start out empty.
class CpuTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        set_interrupt_controller(&pic);
    }
    void TearDown() override {
        // Detached while pic still exists: it is a member, destroyed only after TearDown()
        // returns.
        set_interrupt_controller(nullptr);
        MachineTest::TearDown();
    }
    FakePic pic;
};

TEST_F(CpuTest, HandlersLiveAtSuccessiveThunkAddresses) {
    FarPtr a = register_handler([](Regs&) {});
    FarPtr b = register_handler([](Regs&) {});
    EXPECT_EQ(a.segment, 0xF800);
    EXPECT_EQ(b.segment, 0xF800);
    EXPECT_EQ(b.offset, a.offset + 1);
    EXPECT_FALSE(a.is_null());
}

TEST_F(CpuTest, VectorsAreFarPointersInTheVectorTable) {
    set_vector(0x0C, FarPtr{0x1234, 0xABCD});
    // An entry takes four bytes, offset word first: vector 0x0C has its offset at 0x30 and its
    // segment at 0x32. The second half of the test writes the words by hand and reads them back as
    // a pointer.
    EXPECT_EQ(peekw(0, 0x0C * 4), 0x1234);
    EXPECT_EQ(peekw(0, 0x0C * 4 + 2), 0xABCD);
    pokew(0, 0x0D * 4, 0x0042);
    pokew(0, 0x0D * 4 + 2, 0x0070);
    EXPECT_EQ(get_vector(0x0D), (FarPtr{0x0042, 0x0070}));
}

TEST_F(CpuTest, SoftwareInterruptReachesTheHandlerWithItsRegisters) {
    FarPtr p = register_handler([](Regs& r) {
        // Registers pass both ways through the same Regs: AH 5 plus BL 3 comes back to the caller
        // as AL 8.
        r.set_al(static_cast<uint8_t>(r.ah() + r.bl()));
        r.es = 0x1111;
        r.flags |= Regs::carry_flag;
    });
    set_vector(0x60, p);
    Regs r;
    r.ax = 0x0500;
    r.bx = 0x0003;
    intr(0x60, r);
    EXPECT_EQ(r.al(), 8);
    EXPECT_EQ(r.es, 0x1111);
    EXPECT_TRUE(r.carry());
}

TEST_F(CpuTest, VectorPointingNowhereReturnsAtOnce) {
    // A null pointer, an address in ordinary memory, and one in the handlers' own segment where no
    // handler was registered. In each case the call must come back with AX and the flags
    // untouched.
    for (FarPtr p : {FarPtr{0, 0}, FarPtr{0x1234, 0x5678}, FarPtr{0xFFF0, 0xF800}}) {
        set_vector(0x61, p);
        Regs r;
        r.ax = 0x4C01;
        r.flags = 0x0202;
        intr(0x61, r);
        EXPECT_EQ(r.ax, 0x4C01);
        EXPECT_EQ(r.flags, 0x0202);
    }
}

TEST_F(CpuTest, SavedVectorCanBeChainedAndRestored) {
    std::string calls;
    FarPtr first = register_handler([&](Regs&) { calls += "first "; });
    set_vector(0x62, first);
    FarPtr saved = get_vector(0x62);
    // The old pointer has to be read before the vector is overwritten, since the new handler calls
    // on through it. The first interrupt logs "second first ", and the one after the vector is
    // restored adds "first ".
    FarPtr second = register_handler([&](Regs& r) {
        calls += "second ";
        far_call(saved, r);
    });
    set_vector(0x62, second);
    Regs r;
    intr(0x62, r);
    set_vector(0x62, saved);
    intr(0x62, r);
    EXPECT_EQ(calls, "second first first ");
}

TEST_F(CpuTest, UnregisteredHandlerIsNoLongerCalled) {
    int calls = 0;
    FarPtr p = register_handler([&](Regs&) { ++calls; });
    set_vector(0x63, p);
    Regs r;
    intr(0x63, r);
    unregister_handler(p);
    // The vector still holds the old address; it is the missing handler behind it that makes this
    // call do nothing.
    intr(0x63, r);
    EXPECT_EQ(calls, 1);
}

TEST_F(CpuTest, HandlerMayUnregisterItselfWhileRunning) {
    int calls = 0;
    // Declared ahead of the registration and captured by reference, because the address is known
    // only once register_handler() has returned.
    FarPtr p{};
    p = register_handler([&](Regs&) {
        ++calls;
        unregister_handler(p);
        ++calls;   // still alive here
    });
    set_vector(0x64, p);
    Regs r;
    intr(0x64, r);
    intr(0x64, r);
    EXPECT_EQ(calls, 2);
}

TEST_F(CpuTest, HandlerThatUnregistersItselfOutlivesManyOtherUnregistrations) {
    const std::string mine(100, 'm');
    std::string seen;
    FarPtr p{};
    // The text is captured by copy, so it lives inside the running handler itself. Were that
    // handler freed on unregistering, the 200 strings of equal length made below could take over
    // its storage, and the final copy would no longer be all 'm'.
    p = register_handler([&, mine](Regs&) {
        unregister_handler(p);
        // Handlers of the same size come and go while this one still runs.
        for (int i = 0; i < 200; ++i) {
            const std::string other(100, static_cast<char>('a' + i % 26));
            unregister_handler(register_handler([other](Regs& r) { r.ax = static_cast<uint16_t>(other.size()); }));
        }
        seen = mine;
    });
    set_vector(0x64, p);
    Regs r;
    intr(0x64, r);
    EXPECT_EQ(seen, mine);
}

TEST_F(CpuTest, SavedFlagsNest) {
    EXPECT_TRUE(interrupts_enabled());
    uint16_t outer = save_flags_cli();
    EXPECT_FALSE(interrupts_enabled());
    uint16_t inner = save_flags_cli();
    // The inner save was taken with interrupts already off, so restoring it must leave them off;
    // only the outer value turns them on again.
    restore_flags(inner);
    EXPECT_FALSE(interrupts_enabled());
    restore_flags(outer);
    EXPECT_TRUE(interrupts_enabled());
    EXPECT_EQ(outer & Regs::interrupt_flag, Regs::interrupt_flag);
    EXPECT_EQ(inner & Regs::interrupt_flag, 0);
}

TEST_F(CpuTest, PendingInterruptRunsAtEntryWithInterruptsOff) {
    std::vector<bool> if_in_handler;
    set_vector(0x0C, register_handler([&](Regs& r) {
        if_in_handler.push_back(interrupts_enabled());
        EXPECT_EQ(r.flags & Regs::interrupt_flag, Regs::interrupt_flag);   // the interrupted code's flags
    }));
    pic.pending = {0x0C};
    machine_entry();
    // A single false shows both that interrupts were off inside the handler and that it ran
    // exactly once.
    EXPECT_EQ(if_in_handler, std::vector<bool>{false});
    EXPECT_TRUE(interrupts_enabled());
    EXPECT_EQ(pic.acknowledged, std::vector<int>{0x0C});
}

TEST_F(CpuTest, NothingIsDeliveredWhileInterruptsAreOffAndStiDeliversIt) {
    int calls = 0;
    set_vector(0x0B, register_handler([&](Regs&) { ++calls; }));
    cli();
    pic.pending = {0x0B};
    machine_entry();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(pic.acknowledged.empty());
    // Turning interrupts on delivers the waiting request by itself, with no further
    // machine_entry().
    sti();
    EXPECT_EQ(calls, 1);
}

TEST_F(CpuTest, RestoringInterruptsOnDeliversWhatIsPending) {
    int calls = 0;
    set_vector(0x0B, register_handler([&](Regs&) { ++calls; }));
    uint16_t saved = save_flags_cli();
    pic.pending = {0x0B};
    machine_entry();
    EXPECT_EQ(calls, 0);
    restore_flags(saved);
    EXPECT_EQ(calls, 1);
}

TEST_F(CpuTest, EveryPendingInterruptRunsInTheControllersOrder) {
    std::string order;
    set_vector(0x0B, register_handler([&](Regs&) { order += "B"; }));
    set_vector(0x0C, register_handler([&](Regs&) { order += "C"; }));
    pic.pending = {0x0C, 0x0B, 0x0C};
    machine_entry();
    EXPECT_EQ(order, "CBC");
}

TEST_F(CpuTest, EntryInsideAHandlerDoesNotDeliverAgain) {
    int depth = 0, max_depth = 0, calls = 0;
    set_vector(0x0C, register_handler([&](Regs&) {
        ++calls;
        // The depth is raised on the way in and lowered on the way out, so a nested delivery would
        // show as a maximum of 2.
        max_depth = std::max(max_depth, ++depth);
        if (calls == 1) pic.pending.push_back(0x0C);   // a second request while the first is served
        machine_entry();
        sti();   // a handler that enables interrupts still is not re-entered
        --depth;
    }));
    pic.pending = {0x0C};
    machine_entry();
    EXPECT_EQ(calls, 2);   // the second request ran after the first returned
    EXPECT_EQ(max_depth, 1);
}

TEST_F(CpuTest, HandlerLeftByProgramEndLeavesTheCpuUsable) {
    int calls = 0;
    set_vector(0x0C, register_handler([&](Regs&) {
        // The handler is left through halt() and never returns normally. Interrupts must be on
        // again afterwards and a new request must still be delivered, so no mark of a handler in
        // progress may remain.
        if (++calls == 1) halt(3);
    }));
    pic.pending = {0x0C};
    EXPECT_HALTS(machine_entry(), 3);
    EXPECT_TRUE(interrupts_enabled());
    pic.pending = {0x0C};
    machine_entry();
    EXPECT_EQ(calls, 2);
}

TEST_F(CpuTest, PumpsRunAtEveryEntryBeforeDelivery) {
    std::string log;
    set_vector(0x0C, register_handler([&](Regs&) { log += "irq "; }));
    int id = add_pump([&] {
        log += "pump ";
        // True only in the first entry, which logs "pump irq "; the second adds "pump ", and the
        // third nothing, as the pump is gone.
        if (log == "pump ") pic.pending.push_back(0x0C);   // the first pump raises a request
    });
    machine_entry();
    machine_entry();
    remove_pump(id);
    machine_entry();
    EXPECT_EQ(log, "pump irq pump ");
}

TEST_F(CpuTest, PumpsAreNotReenteredFromAnEntryInsideAPump) {
    int runs = 0;
    add_pump([&] {
        ++runs;
        machine_entry();
    });
    machine_entry();
    EXPECT_EQ(runs, 1);
}

TEST_F(CpuTest, PumpMayRemoveItself) {
    int a = 0, b = 0, id_a = 0;
    id_a = add_pump([&] {
        ++a;
        remove_pump(id_a);
    });
    add_pump([&] { ++b; });
    machine_entry();
    machine_entry();
    EXPECT_EQ(a, 1);
    // Only a lower bound: the test leaves open whether the second pump gets its turn in the pass
    // where the first removes itself.
    EXPECT_GE(b, 1);
}

TEST_F(CpuTest, EntryHookRunsFirstAndNotInsideHandlers) {
    std::string log;
    set_vector(0x0C, register_handler([&](Regs&) {
        log += "irq ";
        // This nested entry runs the pump but not the hook. The first entry therefore logs "hook
        // pump irq pump ", and the second, with the hook cleared, adds the last "pump ".
        machine_entry();
    }));
    add_pump([&] { log += "pump "; });
    set_entry_hook([&] {
        log += "hook ";
        if (log == "hook ") pic.pending.push_back(0x0C);
    });
    machine_entry();
    set_entry_hook(nullptr);
    machine_entry();
    EXPECT_EQ(log, "hook pump irq pump pump ");
}

TEST_F(CpuTest, BiosServicesAreInstalledOnAFreshMachine) {
    for (uint8_t n : {0x15, 0x1A, 0x2F}) {
        FarPtr v = get_vector(n);
        // The cast makes the message print a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(v.segment, 0xF800) << "vector " << int(n);
    }
}

TEST_F(CpuTest, HandlerAtAChosenAddress) {
    int calls = 0;
    const FarPtr at = register_handler_at(FarPtr{0x0012, 0xF700}, [&](Regs&) { ++calls; });
    EXPECT_EQ(at, (FarPtr{0x0012, 0xF700}));
    set_vector(0x67, at);
    Regs r;
    intr(0x67, r);
    // The same handler answers through its vector and by a direct far call, which gives the count
    // of 2.
    far_call(at, r);
    EXPECT_EQ(calls, 2);
    unregister_handler(at);
    intr(0x67, r);
    EXPECT_EQ(calls, 2);
}

TEST_F(CpuTest, NativeCodeRunsWhereverItsBytesStand) {
    const uint8_t mark[] = {0xCD, 0xF4, 'T', 'E', 'S', 'T'};
    std::vector<FarPtr> reached;
    // The bytes are copied into memory after this registration, so they are matched when a call
    // arrives. The handler is told which copy was reached.
    register_native_code(mark, sizeof mark, [&](FarPtr at, Regs& r) {
        reached.push_back(at);
        r.ax = 0x1234;
    });
    std::memcpy(mem_ptr(0x3000, 0x0010), mark, sizeof mark);
    std::memcpy(mem_ptr(0x4567, 0x0300), mark, sizeof mark);
    Regs r;
    far_call(FarPtr{0x0010, 0x3000}, r);
    EXPECT_EQ(r.ax, 0x1234);
    set_vector(0x60, FarPtr{0x0300, 0x4567});
    intr(0x60, r);
    far_call(FarPtr{0x0011, 0x3000}, r);   // not the start of the bytes
    ASSERT_EQ(reached.size(), 2u);
    EXPECT_EQ(reached[0], (FarPtr{0x0010, 0x3000}));
    EXPECT_EQ(reached[1], (FarPtr{0x0300, 0x4567}));
    // Offset 0x0015 is the last of the six bytes that start at 0x0010, so one differing byte is
    // enough to stop the match.
    poke(0x3000, 0x0015, 0);   // the bytes changed: nothing runs there any more
    far_call(FarPtr{0x0010, 0x3000}, r);
    EXPECT_EQ(reached.size(), 2u);
}

}  // namespace
