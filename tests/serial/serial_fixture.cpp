/*
 * Builds the loopback setting in which port tests run and plays the far side of the line. Bytes
 * move between line and port when the machine is entered, so the helpers call machine_entry around
 * their reads and writes, and delayed sends hang on a hook that runs at that same point.
 */
#include "serial_fixture.h"

#include "machine/core/cpu.h"
#include "machine/lines/line.h"
#include "serial/kit_state.h"
#include "serial/loop_driver.h"

void SerialTest::SetUp() {
    MachineTest::SetUp();
    reset_kit_state();
    clock().set_idle_step_ms(10);
    install_default_driver();
    // Has to follow the default driver, which would otherwise replace it in the table.
    install_loop_driver();
    auto [door, far] = loopback_pair();
    // The raw pointer is taken before the move below hands the door's end to the COM line; the
    // peer stays owned by the fixture.
    door_end_ = static_cast<LoopbackLine*>(door.get());
    peer_.reset(static_cast<LoopbackLine*>(far.release()));
    set_com_line(1, std::move(door));
}

void SerialTest::TearDown() {
    // Goes first, as the hook holds this and must not run once the fixture is being taken down.
    set_entry_hook(nullptr);
    for (PortRecord* entry : port_table)
        if (entry && entry->close_proc) entry->close_proc(entry);
    port = nullptr;
    MachineTest::TearDown();
}

PortRecord* SerialTest::open_com1(uint16_t in_size, uint16_t out_size) {
    PortRecord* p = nullptr;
    port_driver().open_port(p, 0, in_size, out_size);
    EXPECT_EQ(port_status, 0);
    EXPECT_NE(p, nullptr);
    return p;
}

void SerialTest::peer_sends(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t n = peer_->write(reinterpret_cast<const uint8_t*>(bytes.data()) + done, bytes.size() - done);
        done += n;
        machine_entry();
        // A line that takes nothing even now would keep the loop going for ever.
        if (n == 0) break;
    }
    machine_entry();
}

std::string SerialTest::peer_received() {
    machine_entry();
    std::string out;
    uint8_t buf[256];
    for (std::size_t n; (n = peer_->read(buf, sizeof buf)) > 0;) out.append(reinterpret_cast<char*>(buf), n);
    return out;
}

void SerialTest::set_tick_clock(int32_t ticks) {
    // The first 10 ms step of the day at which the counter reads the value.
    int64_t ms = static_cast<int64_t>(ticks) * 92000 / 1675 / 10 * 10;
    while (static_cast<int64_t>(ms) * 1675 / 92000 < ticks) ms += 10;
    DateTime t = start_time();
    t.hour = static_cast<uint8_t>(ms / 3600000);
    t.minute = static_cast<uint8_t>(ms / 60000 % 60);
    t.second = static_cast<uint8_t>(ms / 1000 % 60);
    t.hundredths = static_cast<uint8_t>(ms / 10 % 100);
    clock().set(t);
    ASSERT_EQ(static_cast<int32_t>(bios_ticks()), ticks);
}

void SerialTest::peer_sends_after(int64_t ms, const std::string& bytes) {
    scheduled_.push_back({clock().monotonic_ms() + ms, bytes});
    // One hook serves all scheduled sends; later calls just add to the list.
    if (hook_installed_) return;
    hook_installed_ = true;
    // Runs at every machine entry, before the pumps; reads the clock itself
    // (a clock read through the machine would enter it again).
    set_entry_hook([this] {
        int64_t now = clock().monotonic_ms();
        for (auto it = scheduled_.begin(); it != scheduled_.end();) {
            if (it->at_ms <= now) {
                peer_->write(reinterpret_cast<const uint8_t*>(it->bytes.data()), it->bytes.size());
                it = scheduled_.erase(it);
            } else {
                ++it;
            }
        }
    });
}
