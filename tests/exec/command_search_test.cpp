/*
 * Checks how a typed command becomes a full path. parse_path completes and examines one path,
 * find_command tries extensions and folders with it, and find_command_processor fills comspec_path
 * and comspec_args from COMSPEC or by a search along PATH. The fixture's folders have mixed-case
 * names, so the results show which parts take the spelling on disk and which keep the typed one.
 */
#include "exec/command_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "exec_fixture.h"
#include "machine/core/cpu.h"

namespace {

class CommandSearchTest : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        make_dir("Bbs/Door");
        make_dir("Tools");
        make_dir("data/bin");
        dos::set_drive('D', host_file("data"));
        write_host_file("Bbs/Door/KORVEN.EXE", "x");
        write_host_file("Bbs/README", "x");
    }
};

TEST_F(CommandSearchTest, ParsePathBitsAndFullForm) {
    struct Case {
        const char* path;
        uint8_t mode;
        int16_t result;
        // Neighbouring rows show the bits one at a time: without a drive 0x3E becomes 0x2E, for a
        // missing file it becomes 0x1E, and wildcards turn that into 0x1F. Folders above the last
        // part take the disk's spelling, while the file name stays as typed.
        const char* full;
    } cases[] = {
        {"C:\\BBS\\DOOR\\KORVEN.EXE", 1, 0x2000 | 0x3E, "C:\\Bbs\\Door\\KORVEN.EXE"},
        {"  bbs\\door\\korven.exe", 1, 0x2000 | 0x2E, "C:\\Bbs\\Door\\korven.exe"},
        {"C:\\BBS\\DOOR\\MISSING.EXE", 1, 0x1E, "C:\\Bbs\\Door\\MISSING.EXE"},
        {"C:\\BBS\\DOOR\\K*.E?E", 1, 0x1F, "C:\\Bbs\\Door\\K*.E?E"},
        {"C:\\BBS\\README", 1, 0x2000 | 0x3C, "C:\\Bbs\\README"},
        {"C:\\BBS\\LONGFILENAME.TEXT", 1, 0x1E, "C:\\Bbs\\LONGFILE.TEX"},   // 8.3, the rest ignored
        {"C:\\BBS\\DOOR", 0, 0x1000 | 0x18, "C:\\Bbs\\Door\\"},             // a folder, when one may be
        {"C:\\BBS\\DOOR", 1, 0x1000 | 0x3C, "C:\\Bbs\\DOOR"},               // a program is sought: found, as it is
        {"C:\\BBS\\DOOR\\", 0, 0x1000 | 0x18, "C:\\Bbs\\Door\\"},
        {"C:\\", 0, 0x1000 | 0x18, "C:\\"},
        {"D:BIN\\..", 0, 0x1000 | 0x18, "D:\\"},
        {"\\TOOLS\\.", 0, 0x1000 | 0x08, "C:\\Tools\\"},
        {"BBS\\DOOR\\..", 0, 0x1000 | 0x08, "C:\\Bbs\\"},
        {"KORVEN.EXE", 1, 0x06, "C:\\KORVEN.EXE"},
        {".EXE", 1, 0x02, "C:\\.EXE"},
    };
    for (const Case& c : cases) {
        PString p(c.path);
        EXPECT_EQ(parse_path(p, c.mode), c.result) << c.path;
        EXPECT_EQ(p, c.full) << c.path;
    }
}

TEST_F(CommandSearchTest, ParsePathErrorsEmptyThePath) {
    // Starting from 3 characters, nine steps of 8 give 75, and the file name makes it 80. The
    // folders do not exist either, but the length is what gets reported.
    std::string long_dir = "C:\\";
    while (long_dir.size() < 70) long_dir += "ABCDEFG\\";
    struct Case {
        std::string path;
        int16_t result;
    } cases[] = {
        {"Q:\\FILE.EXE", PATH_ERR_NO_CURRENT_DIRECTORY},   // no such drive
        {"C:\\NONE\\FILE.EXE", PATH_ERR_NO_DIRECTORY},
        {"C:\\BBS\\README\\X.EXE", PATH_ERR_NO_DIRECTORY},
        {"..", PATH_ERR_NO_DIRECTORY},                       // above the root
        {"C:\\BBS\\...", PATH_ERR_BAD_NAME},
        {"C:\\BBS\\..X", PATH_ERR_BAD_NAME},
        {"1:\\FILE.EXE", PATH_ERR_BAD_DRIVE},
        {long_dir + "X.EXE", PATH_ERR_TOO_LONG},
    };
    for (const Case& c : cases) {
        PString p(c.path);
        EXPECT_EQ(parse_path(p, 1), c.result) << c.path;
        EXPECT_TRUE(p.empty()) << c.path;
    }
}

TEST_F(CommandSearchTest, CriticalErrorDuringTheParseIsMinusSixAndTheHandlerIsPutBack) {
    make_dir("gone");
    dos::set_drive('G', host_file("gone"));
    // The folder goes away only after it has become drive G, so the parse meets a drive that
    // exists but cannot be read.
    std::filesystem::remove(host_file("gone"));
    // Interrupt 24h is the critical-error handler of DOS. Comparing the vector before and after
    // shows that no handler from the parse stays installed.
    const FarPtr before = get_vector(0x24);
    PString p("G:\\FILE.EXE");
    EXPECT_EQ(parse_path(p, 1), PATH_ERR_CRITICAL);
    EXPECT_TRUE(p.empty());
    EXPECT_EQ(get_vector(0x24), before);
}

TEST_F(CommandSearchTest, ExtensionsAreTriedInOrderInTheCurrentFolderFirstThenAlongPath) {
    make_dir("p1");
    make_dir("p2");
    write_host_file("p1/TOOL.BAT", "x");
    write_host_file("p2/TOOL.COM", "x");
    write_host_file("p2/TOOL.EXE", "x");
    write_host_file("p2/ONLY.EXE", "x");
    write_host_file("p2/SCRIPT.BAT", "x");
    // The empty first entry and the trailing backslash of the last are both accepted. A folder is
    // tried with all extensions before the next one, so TOOL.BAT in the first beats TOOL.COM in
    // the second.
    set_child_env("PATH=;C:\\P1;C:\\P2\\");
    struct Case {
        const char* name;
        int16_t kind;
        const char* found;
    } cases[] = {
        {"TOOL", COMMAND_BATCH, "C:\\p1\\TOOL.BAT"},      // the first folder of PATH holding one
        {"ONLY", COMMAND_PROGRAM, "C:\\p2\\ONLY.EXE"},
        {"script.bat", COMMAND_BATCH, "C:\\p2\\script.BAT"},
        {"C:\\P2\\TOOL", COMMAND_PROGRAM, "C:\\p2\\TOOL.COM"},   // .COM before .EXE
        {"C:\\ONLY", COMMAND_NOT_FOUND, ""},              // a drive: never along PATH
        {"P1\\..\\ONLY", COMMAND_NOT_FOUND, ""},          // a folder: never along PATH
        {"NOWHERE", COMMAND_NOT_FOUND, ""},
        {"T*", PATH_ERR_BAD_NAME, ""},
        {"C:\\P2\\", PATH_ERR_BAD_NAME, ""},
        {"Q:X", PATH_ERR_NO_CURRENT_DIRECTORY, ""},
    };
    for (const Case& c : cases) {
        PString name(c.name);
        EXPECT_EQ(find_command(name), c.kind) << c.name;
        // The name is compared only when something was found; for the other results this test
        // expects nothing of it.
        if (c.kind > 0) {
            EXPECT_EQ(name, c.found) << c.name;
        }
    }
    // The current folder comes before PATH.
    write_host_file("TOOL.EXE", "x");
    PString name("tool");
    EXPECT_EQ(find_command(name), COMMAND_PROGRAM);
    EXPECT_EQ(name, "C:\\tool.EXE");
    // An empty name is the command processor, when there is one.
    PString empty;
    // The empty name goes by comspec_path as it stands: nothing is found until the next line fills
    // it.
    EXPECT_EQ(find_command(empty), PATH_ERR_NO_COMMAND_PROCESSOR);
    comspec_path = PString("Z:\\COMMAND.COM");
    EXPECT_EQ(find_command(empty), COMMAND_PROCESSOR);
}

TEST_F(CommandSearchTest, ComspecWithArguments) {
    make_dir("data/DOS");
    write_host_file("data/DOS/COMMAND.COM", "x");
    set_host_variable("COMSPEC", "  D:\\DOS\\COMMAND.COM /E:1024");
    find_command_processor();
    EXPECT_EQ(comspec_path, "D:\\DOS\\COMMAND.COM");
    // The spaces before the path are skipped, and the arguments are kept with one space behind
    // them. Without arguments the string is empty, with no space.
    EXPECT_EQ(comspec_args, "/E:1024 ");
    // Found once: a changed COMSPEC is not looked at again.
    set_child_env("COMSPEC=Z:\\COMMAND.COM");
    find_command_processor();
    EXPECT_EQ(comspec_path, "D:\\DOS\\COMMAND.COM");
}

TEST_F(CommandSearchTest, MachinesCommandProcessorByDefault) {
    find_command_processor();
    EXPECT_EQ(comspec_path, "Z:\\COMMAND.COM");
    EXPECT_EQ(comspec_args, "");
}

TEST_F(CommandSearchTest, MissingComspecFallsBackToCommandComAlongPath) {
    make_dir("data/DOS");
    write_host_file("data/bin/COMMAND.COM", "x");
    // COMSPEC has to be set before set_child_env, whose first call copies the environment; the
    // table would miss a later change. The folder exists but holds no COMMAND.COM.
    set_host_variable("COMSPEC", "D:\\DOS\\COMMAND.COM /P");
    set_child_env("PATH=D:\\BIN");
    find_command_processor();
    EXPECT_EQ(comspec_path, "D:\\bin\\COMMAND.COM");
    // The /P belonged to the processor that was not there, so it is dropped with it.
    EXPECT_EQ(comspec_args, "");
    // Nowhere at all: no command processor.
    reset_command_processor();
    std::filesystem::remove(host_file("data/bin/COMMAND.COM"));
    find_command_processor();
    EXPECT_EQ(comspec_path, "");
}

TEST_F(CommandSearchTest, ComspecOnAMissingDriveOrFolderFallsBackToCommandCom) {
    write_host_file("data/bin/COMMAND.COM", "x");
    set_child_env("PATH=D:\\BIN");
    // The three paths fail in parse_path in different ways: no current directory, no such folder
    // and a bad drive letter. All of them must lead to the same search along PATH.
    for (const char* comspec : {"Q:\\COMMAND.COM /P", "D:\\NO_SUCH\\COMMAND.COM", "1:\\COMMAND.COM"}) {
        reset_command_processor();
        set_child_env(PString("COMSPEC=") + comspec);
        find_command_processor();
        EXPECT_EQ(comspec_path, "D:\\bin\\COMMAND.COM") << comspec;
        EXPECT_EQ(comspec_args, "") << comspec;
    }
}

TEST_F(CommandSearchTest, Delimiters) {
    for (char c : std::string(";,=+/\"[]|<> \t")) EXPECT_TRUE(is_delimiter(static_cast<uint8_t>(c))) << c;
    // Backslash, colon and dot are among these, so a full path such as C:\X.COM contains no
    // delimiter.
    for (char c : std::string("\\:.-_*?&A")) EXPECT_FALSE(is_delimiter(static_cast<uint8_t>(c))) << c;
}

}  // namespace
