// A machine for running children through INT 21h 4B00h: the call with its
// parameter block, the return code (4Dh), the test child linked into drive
// C:, and host environment variables set for one test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/core/cpu.h"
#include "machine/core/memory.h"
#include "machine/dos/arena.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_env.h"
#include "machine/dos/env.h"
#include "machine/video/renderer.h"
#include "support/machine_fixture.h"
#include "support/scoped_env.h"

class DosExecTest : public MachineTest {
protected:
    void TearDown() override {
        renderer_stop();
        while (!saved_env_.empty()) saved_env_.pop_back();   // the last setting first
        MachineTest::TearDown();
    }
    // Sets (nullptr: unsets) a host variable until the test ends.
    void set_env(const std::string& name, const char* value) {
        saved_env_.push_back(std::make_unique<ScopedEnv>(name, value));
        reload_dos_environment();
    }

    // INT 21h 4B00h with the parameter block in a block of its own at the top of memory.
    Regs exec(const std::string& program, const std::string& tail, uint16_t env = 0) {
        using namespace dos;
        uint16_t seg = 0, largest = 0;
        allocate_memory(0xFFFF, seg, largest);
        EXPECT_EQ(allocate_memory(0x40, block_, largest), ERR_NONE);
        std::memset(mem_ptr(block_, 0), 0, 0x400);
        pokew(block_, 0, env);
        pokew(block_, 2, 0x100);
        pokew(block_, 4, block_);
        poke(block_, 0x100, static_cast<uint8_t>(tail.size()));
        std::memcpy(mem_ptr(block_, 0x101), tail.data(), tail.size());
        poke(block_, static_cast<uint16_t>(0x101 + tail.size()), 0x0D);
        std::memcpy(mem_ptr(block_, 0x300), program.data(), program.size());
        Regs r;
        r.ax = 0x4B00;
        r.ds = block_;
        r.dx = 0x300;
        r.es = block_;
        r.bx = 0;
        intr(0x21, r);
        free_memory(block_);
        return r;
    }
    static uint16_t return_code() {
        Regs r;
        r.ax = 0x4D00;
        intr(0x21, r);
        return r.ax;
    }
    void link_child(const std::string& name) {
        std::filesystem::create_symlink(test_child_program(), host_file(name));
    }

    uint16_t block_ = 0;
    std::vector<std::unique_ptr<ScopedEnv>> saved_env_;
};
