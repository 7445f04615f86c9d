#include "machine/core/bios.h"

#include <cstring>
#include <vector>

#include "machine/core/clock.h"
#include "machine/core/cpu.h"
#include "machine/core/idle.h"
#include "machine/core/machine.h"
#include "machine/core/memory.h"
#include "machine/core/process.h"
#include "machine/core/settings.h"

namespace {

struct BiosSettings {
    explicit BiosSettings(Machine&)
        : ps2(settings::flag("VEXLOR_PS2", false)), ansi_sys(settings::flag("VEXLOR_ANSI_SYS", false)) {}
    bool ps2;
    bool ansi_sys;
    std::vector<bool (*)(Regs&)> multiplex_drivers;   // in the order they loaded
};
const settings::Check ps2_check{"VEXLOR_PS2", settings::check_flag};
const settings::Check ansi_sys_check{"VEXLOR_ANSI_SYS", settings::check_flag};

constexpr uint8_t MODEL_AT = 0xFC;
constexpr uint8_t SUBMODEL_AT = 0x01;     // an AT
constexpr uint8_t SUBMODEL_PS2_50 = 0x04; // a PS/2 model 50

void int15(Regs& r, void*) {
    if (r.ah() == 0xC0) {
        r.es = BIOS_CONFIG_SEGMENT;
        r.bx = BIOS_CONFIG_OFFSET;
        r.set_ah(0);
        r.flags &= ~Regs::carry_flag;
    } else if (r.ax == 0x1000) {
        machine_idle();
        r.flags &= ~Regs::carry_flag;
    } else {
        r.set_ah(0x86);   // function not supported
        r.flags |= Regs::carry_flag;
    }
}

void int1a(Regs& r, void*) {
    if (r.ah() == 0x00) {
        uint32_t t = bios_ticks();
        r.cx = static_cast<uint16_t>(t >> 16);
        r.dx = static_cast<uint16_t>(t & 0xFFFF);
        r.set_al(peek(0x40, BDA_MIDNIGHT));
        poke(0x40, BDA_MIDNIGHT, 0);
    }
}

// self: the machine's BiosSettings. The ANSI.SYS check comes first: a
// program may ask it for every byte it writes. Its twin is int2f_quick.
void int2f(Regs& r, void* self) {
    if (r.ax == 0x1A00) {
        if (static_cast<const BiosSettings*>(self)->ansi_sys) r.set_al(0xFF);
    } else if (r.ax == 0x1680) {
        machine_idle();
        r.set_al(0x00);   // the time slice was released
    } else {
        for (bool (*answer)(Regs&) : static_cast<const BiosSettings*>(self)->multiplex_drivers)
            if (answer(r)) break;
    }
    // Every other installation check answers "not installed" (AL unchanged).
}

// The register form: the ANSI.SYS check at once, everything else through
// its twin int2f.
uint32_t int2f_quick(void* self, uint32_t ax, uint32_t dx) {
    if (ax == 0x1A00) [[likely]] return static_cast<const BiosSettings*>(self)->ansi_sys ? 0x1AFF : 0x1A00;
    Regs r;
    r.ax = static_cast<uint16_t>(ax);
    r.dx = static_cast<uint16_t>(dx);
    int2f(r, self);
    return r.ax;
}

using StartFn = void (*)();
constinit StartFn operating_system = nullptr;

}  // namespace

void bios_init_memory(uint8_t* mem) {
    const bool ps2 = machine_part<BiosSettings>().ps2;
    mem[linear(0xF000, 0xFFFE)] = MODEL_AT;
    uint8_t* table = mem + linear(BIOS_CONFIG_SEGMENT, BIOS_CONFIG_OFFSET);
    const uint8_t bytes[10] = {
        8, 0,                              // length of what follows
        MODEL_AT,
        ps2 ? SUBMODEL_PS2_50 : SUBMODEL_AT,
        0,                                 // BIOS revision
        static_cast<uint8_t>(ps2 ? 0x72 : 0x70),  // features: RTC, 2nd PIC, extended BIOS area; bit 1 Micro Channel
        0x40, 0, 0, 0,
    };
    std::memcpy(table, bytes, sizeof bytes);
    // 640 KiB of conventional memory.
    mem[linear(0x40, 0x13)] = 640 & 0xFF;
    mem[linear(0x40, 0x14)] = 640 >> 8;
}

void install_bios_services() {
    set_vector(0x15, register_handler(int15, nullptr));
    set_vector(0x1A, register_handler(int1a, nullptr));
    set_vector(0x2F, register_handler(int2f, &machine_part<BiosSettings>(), int2f_quick));
    if (operating_system) operating_system();
    keep_dos_vectors();
}

void set_operating_system(void (*start)()) { operating_system = start; }

void add_multiplex_driver(bool (*answer)(Regs&)) { machine_part<BiosSettings>().multiplex_drivers.push_back(answer); }

bool bios_is_ps2() { return machine_part<BiosSettings>().ps2; }

bool bios_ansi_sys() { return machine_part<BiosSettings>().ansi_sys; }
