/*
 * Checks what a DOS program sees of the host's environment. The DOS side works from a snapshot, so
 * the environment tests set host variables first, call reload_dos_environment, and only then ask
 * dos_getenv or the raw block. The variables and the snapshot belong to the process, which is why
 * the fixture clears both. A last test pins the DOS version number.
 */
#include "machine/dos/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "machine/core/process.h"
#include "support/machine_fixture.h"
#include "support/scoped_env.h"

namespace {

class EnvTest : public MachineTest {
protected:
    // The variables go before the reload; the other way round the fresh snapshot would still hold
    // them for the next test.
    void TearDown() override {
        unsetenv("KORVEN_ENV_TEST");
        unsetenv("korven_env_lower");
        reload_dos_environment();
        MachineTest::TearDown();
    }
};

TEST_F(EnvTest, ReadsTheEnvironmentAsTheProgramFoundIt) {
    setenv("KORVEN_ENV_TEST", "C:\\BBS\\", 1);
    reload_dos_environment();
    EXPECT_EQ(dos_getenv("KORVEN_ENV_TEST"), "C:\\BBS\\");
    setenv("KORVEN_ENV_TEST", "changed", 1);
    EXPECT_EQ(dos_getenv("KORVEN_ENV_TEST"), "C:\\BBS\\");   // read once
    unsetenv("KORVEN_ENV_TEST");
    reload_dos_environment();
    EXPECT_EQ(dos_getenv("KORVEN_ENV_TEST"), "");
    EXPECT_EQ(dos_getenv(""), "");
}

TEST_F(EnvTest, NameMatchesWithoutRegardToCaseWhenNoExactOne) {
    setenv("korven_env_lower", "low", 1);
    reload_dos_environment();
    EXPECT_EQ(dos_getenv("KORVEN_ENV_LOWER"), "low");
    // One letter short of a name that is set: a prefix does not match.
    EXPECT_EQ(dos_getenv("KORVEN_ENV_LOWE"), "");
}

TEST_F(EnvTest, LongValueIsCutAt255Bytes) {
    setenv("KORVEN_ENV_TEST", std::string(300, 'x').c_str(), 1);
    reload_dos_environment();
    EXPECT_EQ(dos_getenv("KORVEN_ENV_TEST").size(), 255u);
}

TEST_F(EnvTest, BlockHasTheDosLayout) {
    setenv("KORVEN_ENV_TEST", "v1", 1);
    set_program_path("C:\\KORVEN.EXE");
    reload_dos_environment();
    std::vector<uint8_t> b = dos_environment_block();
    std::string s(b.begin(), b.end());
    // The count 19 is the 18 characters and the closing NUL, which a plain C string would lose.
    EXPECT_NE(s.find(std::string("KORVEN_ENV_TEST=v1\0", 19)), std::string::npos);
    // One NUL ends the last variable and one the list; then a low-byte-first word of 1 and the
    // program's path.
    const std::string tail = std::string("\0\0\1\0C:\\KORVEN.EXE\0", 18);
    ASSERT_GE(s.size(), tail.size());
    EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
}

TEST_F(EnvTest, PathsAreInDosFormAndTheCommandProcessorIsTheMachines) {
    std::filesystem::create_directories(temp_dir() + "/bin");
    std::filesystem::create_directories(temp_dir() + "/Tmp");
    ScopedEnv path("PATH", (temp_dir() + "/bin:/elsewhere/bin:" + temp_dir() + "/Tmp").c_str());
    ScopedEnv tmp("TMP", (temp_dir() + "/Tmp").c_str());
    ScopedEnv temp("TEMP", "/elsewhere");
    ScopedEnv comspec("COMSPEC", nullptr);
    reload_dos_environment();
    EXPECT_EQ(dos_getenv("PATH"), "C:\\bin;C:\\Tmp");   // a folder no drive holds is left out
    EXPECT_EQ(dos_getenv("TMP"), "C:\\Tmp");
    EXPECT_EQ(dos_getenv("TEMP"), "");
    EXPECT_EQ(dos_getenv("COMSPEC"), "Z:\\COMMAND.COM");
    setenv("COMSPEC", "C:\\DOS\\COMMAND.COM /E:1024", 1);
    reload_dos_environment();
    EXPECT_EQ(dos_getenv("COMSPEC"), "C:\\DOS\\COMMAND.COM /E:1024");
}

TEST(DosVersion, IsSixPointTwentyTwo) {
    // Major version in the low byte, minor in the high one: 6.22 is 0x1606.
    EXPECT_EQ(dos_version() & 0xFF, 6);
    EXPECT_EQ(dos_version() >> 8, 22);
}

}  // namespace
