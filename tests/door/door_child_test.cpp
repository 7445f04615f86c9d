// The door and a child it cannot come back from: the exit sequence still
// writes the caller's record back, and the door ends with 255.
#include <gtest/gtest.h>

#include <cstdlib>

#include "door/door_fixture.h"
#include "door/door_start.h"
#include "exec/child_env.h"
#include "exec/command_search.h"
#include "exec/execute.h"
#include "machine/dos/arena.h"
#include "machine/dos/dos_exec.h"
#include "machine/dos/env.h"

namespace {

class DoorChild : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        unsetenv("MORVANEHOME");
        setenv("COMSPEC", "C:\\STAYS.COM", 1);
        reload_dos_environment();
    }
    void TearDown() override {
        unsetenv("COMSPEC");
        reload_dos_environment();
        DoorTest::TearDown();
    }
};

TEST_F(DoorChild, ChildInTheDoorsPlaceEndsItWith255AfterTheWriteBack) {
    CallerRecord c;
    c.set_user_name("Night Owl");
    c.set_local_logon(true);
    c.set_time_left(60);
    write_host_file(drop_name(), image_bytes(c));
    write_host_file(config_name(), image_bytes(HostConfig{}));
    // An empty file is enough, since the code that runs is the native program registered next.
    write_host_file("STAYS.COM", "");
    dos::register_native_program("C:\\STAYS.COM", [](uint16_t psp) {
        uint16_t seg, largest;
        // DOS counts memory in 16-byte paragraphs: the child keeps 4 KB, then claims 64 KB more
        // and stays resident.
        dos::resize_memory(psp, 0x100, largest);
        dos::allocate_memory(0x1000, seg, largest);
        return dos::NativeEnd{0, true, 0x100};   // resident where the door's block was
    });
    door_start();
    // The new location exists only in memory, so finding it in the file afterwards proves that the
    // exit sequence wrote the record.
    caller.set_location("Changed before the shell");
    EXPECT_HALTS(run_command(""), 255);
    EXPECT_EQ(image_from<CallerRecord>(read_host_file(drop_name())).location().str(), "Changed before the shell");
}

}  // namespace
