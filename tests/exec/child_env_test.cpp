/*
 * Checks the environment handed to child programs. Until the first set_child_env, lookups go to
 * the door's own environment and the block is empty; that call copies the environment into a
 * table, which later changes and lookups use. The block holds NAME=value entries, each ended by a
 * zero byte, with one more zero at the end.
 */
#include "exec/child_env.h"

#include <gtest/gtest.h>

#include <string>

#include "exec_fixture.h"

namespace {

using ChildEnvTest = ExecTest;

std::string block_text() {
    const std::vector<uint8_t> b = child_env_block();
    return std::string(b.begin(), b.end());
}

TEST_F(ChildEnvTest, NoTableUntilTheFirstChangeThenACopyOfTheDoorsEnvironment) {
    set_host_variable("Path", "/nowhere");
    set_host_variable("KORVEN_CHILD_ENV", "door's");
    EXPECT_FALSE(env_table_made);
    EXPECT_TRUE(child_env_block().empty());
    EXPECT_EQ(env_get("KORVEN_CHILD_ENV"), "door's");
    set_child_env("NEW=1");
    ASSERT_TRUE(env_table_made);
    EXPECT_EQ(env_get("korven_child_env"), "door's");
    EXPECT_EQ(env_get("NEW"), "1");
    const std::string text = block_text();
    // The length is given because the literal contains a zero byte: 16 for the name, 1 for the
    // equals sign, 6 for the value and 1 for the zero make 24.
    EXPECT_NE(text.find(std::string("KORVEN_CHILD_ENV=door's\0", 24)), std::string::npos);
    // The new entry comes last, so its own zero is followed directly by the one that ends the
    // block.
    EXPECT_EQ(text.substr(text.size() - 7), std::string("NEW=1\0\0", 7));
}

TEST_F(ChildEnvTest, SetReplacesWhateverCaseAndRemovesWithAnEmptyValue) {
    set_host_variable("Path", "/nowhere");
    set_host_variable("TEMP", temp_dir());
    set_child_env("path=D:\\BIN");
    EXPECT_EQ(env_get("PATH"), "D:\\BIN");
    std::string text = block_text();
    // The zeros on both sides make this match a whole entry and not the end of a longer name.
    EXPECT_NE(text.find(std::string("\0PATH=D:\\BIN\0", 13)), std::string::npos);
    EXPECT_EQ(text.find("Path="), std::string::npos);
    EXPECT_NE(text.find("TEMP="), std::string::npos);
    set_child_env("TEMP=");
    EXPECT_EQ(env_get("TEMP"), "");
    EXPECT_EQ(block_text().find("TEMP="), std::string::npos);
    // Removed once, set again: it comes back in its old slot.
    set_child_env("temp=C:\\T");
    EXPECT_NE(block_text().find("TEMP=C:\\T"), std::string::npos);
    // Without "=" nothing happens; a name's own case is upper-cased, its value kept.
    const std::string before = block_text();
    set_child_env("JUSTANAME");
    EXPECT_EQ(block_text(), before);
    // The name ends at the first equals sign; the second belongs to the value.
    set_child_env("Mixed=Value=x");
    EXPECT_NE(block_text().find(std::string("\0MIXED=Value=x\0", 15)), std::string::npos);
    EXPECT_EQ(env_get("MIXED"), "Value=x");
    set_child_env("ABSENT=");
    EXPECT_EQ(block_text().find("ABSENT"), std::string::npos);
}

TEST_F(ChildEnvTest, ANameMatchesOnlyAWholeName) {
    // This is set before the first change, so it is part of the copied table when PATH is added
    // beside it.
    set_host_variable("PATHEXT", ".COM");
    set_child_env("PATH=C:\\X");
    EXPECT_EQ(env_get("PATHEXT"), ".COM");
    EXPECT_EQ(env_get("PATH"), "C:\\X");
    EXPECT_EQ(env_get("PAT"), "");
}

}  // namespace
