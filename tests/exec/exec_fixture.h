// A call's machine for running children: the door state at its start values
// (a local call), no child environment or command processor found yet, and
// helpers for host folders, test children (native programs of the machine)
// and the door's memory image.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "call/call_fixture.h"
#include "exec/child_env.h"
#include "exec/command_search.h"
#include "machine/core/memory.h"
#include "machine/core/process.h"
#include "machine/dos/arena.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_exec.h"
#include "machine/dos/env.h"

// Texts in failure messages.
inline void PrintTo(const PString& s, std::ostream* os) { *os << '"' << s.str() << '"'; }

class ExecTest : public CallTest {
protected:
    // The host environment is a fixed one during each test (what the
    // machine's DOS environment and the swap sizes are made of must not
    // depend on where or by whom the tests run); the real one comes back after.
    void SetUp() override {
        CallTest::SetUp();
        for (char** e = environ; *e != nullptr; ++e) saved_.emplace_back(*e);
        clearenv();
        setenv("HOME", "/nonexistent", 1);
        set_program_path("C:\\DOORS\\KORVEN.EXE");
        reload_dos_environment();
    }
    void TearDown() override {
        clearenv();
        for (const std::string& entry : saved_) {
            const std::size_t eq = entry.find('=');
            if (eq != std::string::npos) setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
        }
        saved_.clear();
        set_program_path(nullptr);
        reload_dos_environment();
        CallTest::TearDown();
    }

    // Host environment variables for this test; the machine reads them again.
    void set_host_variable(const std::string& name, const std::string& value) {
        setenv(name.c_str(), value.c_str(), 1);
        reload_dos_environment();
    }
    void unset_host_variable(const std::string& name) {
        unsetenv(name.c_str());
        reload_dos_environment();
    }

    void make_dir(const std::string& name) { std::filesystem::create_directories(host_file(name)); }
    // A host program: a shell script, executable.
    void write_script(const std::string& name, const std::string& body) {
        write_host_file(name, "#!/bin/sh\n" + body);
        chmod(host_file(name).c_str(), 0755);
    }

    // A test child under a DOS path; an empty host file stands there so that it is found.
    void native_child(const std::string& dos_path, const std::string& host_name, dos::NativeProgram program) {
        write_host_file(host_name, "");
        dos::register_native_program(PString(dos_path), std::move(program));
    }

    // Every block the door owns, control block included, in chain order.
    std::vector<std::string> door_image() {
        std::vector<dos::MemoryBlock> blocks;
        EXPECT_TRUE(dos::walk_blocks(blocks));
        std::vector<std::string> image;
        for (const dos::MemoryBlock& b : blocks)
            if (b.owner == dos::program_psp())
                image.emplace_back(reinterpret_cast<const char*>(mem_ptr(b.mcb, 0)), (b.size + 1u) * 16u);
        return image;
    }
    // Fills the door's own block after its PSP and a further block with a pattern.
    uint16_t fill_door_memory(uint16_t further_paras) {
        const uint16_t psp = dos::program_psp();
        const uint16_t size = dos::read_block(static_cast<uint16_t>(psp - 1)).size;
        uint8_t* p = mem_ptr(psp, 0x100);
        for (uint32_t i = 0; i < size * 16u - 0x100; ++i) p[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
        if (!further_paras) return 0;
        uint16_t seg = 0, largest = 0;
        EXPECT_EQ(dos::allocate_memory(further_paras, seg, largest), dos::ERR_NONE);
        for (uint32_t i = 0; i < further_paras * 16u; ++i) mem_ptr(seg, 0)[i] = static_cast<uint8_t>(i ^ 0x5A);
        return seg;
    }

private:
    std::vector<std::string> saved_;
};
