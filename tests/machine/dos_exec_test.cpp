// Load and execute: native children, host programs, the command processor,
// the environment a child gets, and the sysop's terminal lent to a child.
#include "machine/dos/dos_exec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "machine/core/cpu.h"
#include "machine/core/event_log.h"
#include "machine/core/idle.h"
#include "machine/core/memory.h"
#include "machine/dos/arena.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_command.h"
#include "machine/dos/dos_env.h"
#include "machine/dos/env.h"
#include "machine/video/crt.h"
#include "machine/video/renderer.h"
#include "support/small_disk.h"
#include "dos_exec_fixture.h"
#include "support/machine_fixture.h"
#include "support/test_pty.h"

namespace {

using namespace dos;

// A native child is a callback that runs under a PSP of its own. The lambda records what the child
// sees, and the checks after exec compare it with the door's side, because the child's memory and
// handle table no longer belong to it by then.
TEST_F(DosExecTest, NativeChildRunsAsAProgramOfItsOwn) {
    set_env("KORVEN_EXEC_TEST", "seen");
    write_host_file("F.TXT", "data");
    uint16_t inherited, private_file;
    ASSERT_EQ(dos::open("F.TXT", ACCESS_READ | SHARE_DENY_NONE, inherited), ERR_NONE);
    ASSERT_EQ(dos::open("F.TXT", ACCESS_READ | SHARE_DENY_NONE | NO_INHERIT, private_file), ERR_NONE);
    const uint16_t door = program_psp();
    uint16_t child_psp = 0, kept = 0;
    std::string env, tail;
    uint8_t table[20] = {};
    register_native_program("C:\\BIN\\CHILD.COM", [&](uint16_t psp) {
        child_psp = psp;
        EXPECT_EQ(current_psp(), psp);
        EXPECT_EQ(peekw(psp, PSP_PARENT), door);
        // An environment segment is preceded by its memory block's header, one paragraph lower, so
        // the header at e - 1 gives the size in paragraphs, and times 16 that is the bytes to
        // copy. The whole block is taken because the program's path stands after the last
        // variable.
        const uint16_t e = peekw(psp, PSP_ENVIRONMENT);
        env.assign(reinterpret_cast<const char*>(mem_ptr(e, 0)), read_block(static_cast<uint16_t>(e - 1)).size * 16u);
        // The tail is a length byte, the text and a carriage return that the length leaves out,
        // hence the + 2. " one two" has 8 characters, so 10 bytes are copied, from 08h to the
        // return.
        tail.assign(reinterpret_cast<const char*>(mem_ptr(psp, PSP_TAIL)), peek(psp, PSP_TAIL) + 2u);
        std::memcpy(table, mem_ptr(psp, PSP_HANDLES), 20);
        // A program is given all memory: it shrinks itself before it asks for more.
        uint16_t largest;
        EXPECT_EQ(allocate_memory(0x100, kept, largest), ERR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(resize_memory(psp, 0x100, largest), ERR_NONE);
        EXPECT_EQ(allocate_memory(0x100, kept, largest), ERR_NONE);   // not freed by the child
        return NativeEnd{0x2A};
    });
    Regs r = exec("C:\\BIN\\CHILD.COM", " one two");
    ASSERT_FALSE(r.carry()) << r.ax;
    EXPECT_NE(child_psp, door);
    // The explicit lengths keep the NUL bytes inside the literals, which a plain C string would
    // lose: 16 characters of name, the equals sign, 4 of value and the closing NUL make 22.
    EXPECT_NE(env.find(std::string("KORVEN_EXEC_TEST=seen\0", 22)), std::string::npos);
    // After the last variable's own NUL comes the empty string that ends the list, then a word
    // holding 1, then the full path of the program with its NUL. That is 4 + 16 + 1 = 21 bytes.
    EXPECT_NE(env.find(std::string("\0\0\1\0C:\\BIN\\CHILD.COM\0", 21)), std::string::npos);
    EXPECT_EQ(tail, std::string("\x08 one two\r"));
    // The standard handles and the inheritable file are there; the private one is not.
    EXPECT_EQ(table[inherited], peek(door, PSP_HANDLES + inherited));
    EXPECT_EQ(table[private_file], HANDLE_UNUSED);
    EXPECT_EQ(table[1], peek(door, PSP_HANDLES + 1));
    // The high byte tells how the child ended, 0 for a normal end, and the low byte is its exit
    // code 2Ah.
    EXPECT_EQ(return_code(), 0x002A);
    EXPECT_EQ(return_code(), 0);   // read once
    // Its memory went with it, its copies of the handles too.
    EXPECT_EQ(current_psp(), door);
    std::vector<MemoryBlock> blocks;
    ASSERT_TRUE(walk_blocks(blocks));
    for (const MemoryBlock& b : blocks) EXPECT_NE(b.owner, child_psp);
    // The block the child left allocated is looked up by its own header too, since the walk above
    // only proves that no block names the child as owner, not that this one became free.
    EXPECT_EQ(read_block(static_cast<uint16_t>(kept - 1)).owner, OWNER_FREE);
    // The host descriptor has to be fetched while the handle is still open. If the child's copy of
    // the handle had not been released, the close below would leave the descriptor open and
    // F_GETFD would succeed.
    const int fd = host_fd(inherited);
    EXPECT_EQ(dos::close(inherited), 0);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);   // the last reference closed it
}

// Staying resident differs from a normal end in what is released: the program's block is cut to
// the size it asks for and stays owned by its PSP, and so do other blocks it allocated.
TEST_F(DosExecTest, ChildThatStaysResidentKeepsItsMemory) {
    uint16_t child_psp = 0, kept = 0;
    register_native_program("C:\\TSR.COM", [&](uint16_t psp) {
        child_psp = psp;
        uint16_t largest;
        resize_memory(psp, 0x100, largest);
        EXPECT_EQ(allocate_memory(0x80, kept, largest), ERR_NONE);
        // Exit code 5, resident, keeping 30h paragraphs. The block was 100h paragraphs after the
        // resize, so the size check below shows that the end itself shrank it.
        return NativeEnd{5, true, 0x30};
    });
    ASSERT_FALSE(exec("C:\\TSR.COM", "").carry());
    // Kind 3 in the high byte stands for a resident end, with the exit code 5 in the low byte.
    EXPECT_EQ(return_code(), 0x0305);
    EXPECT_EQ(read_block(static_cast<uint16_t>(child_psp - 1)).owner, child_psp);
    EXPECT_EQ(read_block(static_cast<uint16_t>(child_psp - 1)).size, 0x30);
    EXPECT_EQ(read_block(static_cast<uint16_t>(kept - 1)).owner, child_psp);
}

// The host program writes what it was given to R.TXT, one labelled line for each fact, and the
// test reads that report back. Its relative name also shows that the child starts in the door's
// current folder.
TEST_F(DosExecTest, HostChildGetsOnlyItsStandardDescriptorsTheFolderAndTheEnvironment) {
    link_child("CHILD.EXE");
    std::filesystem::create_directories(host_file("tmp"));
    set_env("KORVEN_EXEC_TEST", "as it stands");
    set_env("PATH", "/nowhere/bin:/usr/bin");
    set_env("TMP", host_file("tmp").c_str());
    EXPECT_EQ(dos_getenv("TMP"), "C:\\tmp");
    EXPECT_EQ(dos_getenv("PATH"), "");   // no drive holds its folders
    // A door file and a stray host descriptor, both open while the child runs.
    write_host_file("F.TXT", "data");
    uint16_t h;
    ASSERT_EQ(dos::open("F.TXT", ACCESS_READ, h), ERR_NONE);
    // Opened without close-on-exec on purpose: a plain fork and exec would hand it to the child,
    // and the report would then list more than 0 1 2. The check that it is at least 3 makes sure
    // it is not taken for a standard descriptor.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);
    ASSERT_FALSE(exec("C:\\CHILD.EXE", " report R.TXT \"two words\"").carry());
    ::close(stray);
    EXPECT_EQ(return_code(), 0);
    const std::vector<std::string> lines = host_file_lines("R.TXT");
    EXPECT_TRUE(has_line(lines, "fds: 0 1 2")) << read_host_file("R.TXT");
    EXPECT_TRUE(has_line(lines, "cwd: " + temp_dir()));
    EXPECT_TRUE(has_line(lines, "arg: R.TXT"));
    // The quoted words arrive as one argument without their quotes, so the DOS tail is split into
    // words before the host program gets it.
    EXPECT_TRUE(has_line(lines, "arg: two words"));
    EXPECT_TRUE(has_line(lines, "env: KORVEN_EXEC_TEST=as it stands"));
    // The DOS side sees an empty PATH because neither folder lies on a drive. Passing that on
    // would leave the child without a search path, so the host's text has to survive untouched.
    EXPECT_TRUE(has_line(lines, "env: PATH=/nowhere/bin:/usr/bin"));   // the host's own, unchanged
    EXPECT_TRUE(has_line(lines, "env: TMP=" + host_file("tmp")));
    EXPECT_FALSE(has_line_starting(lines, "env: COMSPEC="));             // the machine's own
    EXPECT_FALSE(has_line_starting(lines, "tty:"));                      // no console here
    char buf[4];
    uint16_t got;
    // The door's file is still open and at its start after the child has ended: keeping
    // descriptors from the child must not close or move them in the parent.
    EXPECT_EQ(dos::read(h, buf, 4, got), ERR_NONE);
    EXPECT_EQ(std::string(buf, got), "data");
}

// Here the child's environment is a block built by hand and passed to exec by segment, as a door
// does that edits a copy before it starts a program. Values in DOS form must become host paths, or
// a host child could not use them.
TEST_F(DosExecTest, ChangedPathsGoBackInHostForm) {
    link_child("CHILD.EXE");
    std::filesystem::create_directories(host_file("other"));
    const std::string strings = std::string("PATH=C:\\other;Q:\\NONE\0TMP=C:\\other\0PLAIN=C:\\kept\0\0", 49);
    uint16_t env, largest;
    // Eight paragraphs are 128 bytes, room enough for the three strings.
    ASSERT_EQ(allocate_memory(8, env, largest), ERR_NONE);
    std::memcpy(mem_ptr(env, 0), strings.data(), strings.size());
    ASSERT_FALSE(exec("C:\\CHILD.EXE", " report R.TXT", env).carry());
    const std::vector<std::string> lines = host_file_lines("R.TXT");
    // C:\other maps to its host folder, while Q:\NONE lies on no mapped drive and is dropped from
    // the list, leaving one folder and no separator.
    EXPECT_TRUE(has_line(lines, "env: PATH=" + host_file("other"))) << read_host_file("R.TXT");
    EXPECT_TRUE(has_line(lines, "env: TMP=" + host_file("other")));
    // PLAIN holds text that looks like a DOS path and still arrives as it is: a value is not
    // rewritten merely for its looks.
    EXPECT_TRUE(has_line(lines, "env: PLAIN=C:\\kept"));
}

TEST_F(DosExecTest, StandardHandlesOfTheChildAreTheRedirectedFiles) {
    link_child("CHILD.EXE");
    write_host_file("IN.TXT", "through the child\n");
    uint16_t in, out, saved_in, saved_out;
    ASSERT_EQ(dos::open("IN.TXT", ACCESS_READ, in), ERR_NONE);
    ASSERT_EQ(dos::create("OUT.TXT", 0, out), ERR_NONE);
    // Redirection the DOS way: keep duplicates of handles 0 and 1, force the files onto them, run
    // the child, then force the duplicates back. Without the saved copies the console handles
    // could not be restored, since forcing closes what the handle named before.
    ASSERT_EQ(duplicate(0, saved_in), ERR_NONE);
    ASSERT_EQ(duplicate(1, saved_out), ERR_NONE);
    ASSERT_EQ(force_duplicate(in, 0), ERR_NONE);
    ASSERT_EQ(force_duplicate(out, 1), ERR_NONE);
    ASSERT_FALSE(exec("C:\\CHILD.EXE", " copy").carry());
    EXPECT_EQ(force_duplicate(saved_in, 0), 0);
    EXPECT_EQ(force_duplicate(saved_out, 1), 0);
    EXPECT_EQ(return_code(), 0);
    EXPECT_EQ(read_host_file("OUT.TXT"), "through the child\n");
    // Handle 1 leads to the host's own standard output again, so the redirection has not outlived
    // the child.
    EXPECT_EQ(host_fd(1), 1);
}

// The return code packs the kind of end above the exit code. A host exit status keeps 8 bits, so
// 300 becomes 300 - 256 = 44, or 2Ch. Death by a signal is kind 1 with the signal's number below
// it: signal 15 gives 010Fh.
TEST_F(DosExecTest, EndKindAndExitCode) {
    link_child("CHILD.EXE");
    struct Case {
        const char* tail;
        uint16_t code;
    } cases[] = {{" exit 0", 0x0000}, {" exit 7", 0x0007}, {" exit 300", 0x002C}, {" signal 15", 0x010F}};
    for (const Case& c : cases) {
        ASSERT_FALSE(exec("C:\\CHILD.EXE", c.tail).carry()) << c.tail;
        EXPECT_EQ(return_code(), c.code) << c.tail;
    }
}

// Each failure must come back as carry with a DOS error in AX, as a door expects it, and not as a
// child that started and ended with some exit code.
TEST_F(DosExecTest, LoadFailuresAreDosErrors) {
    std::filesystem::create_directories(host_file("dir.exe"));
    write_host_file("PLAIN.EXE", "not a program");
    write_host_file("TEXT.EXE", "not a program either");
    // The execute bit takes this file past the permission check that stops PLAIN.EXE, so it is its
    // contents that the host refuses, which gives a different error.
    std::filesystem::permissions(host_file("TEXT.EXE"), std::filesystem::perms::owner_all);
    struct Case {
        const char* program;
        const char* tail;
        uint16_t error;
    } cases[] = {
        {"C:\\MISSING.EXE", "", ERR_FILE_NOT_FOUND},
        {"C:\\NODIR\\X.EXE", "", ERR_PATH_NOT_FOUND},
        {"C:\\DIR.EXE", "", ERR_ACCESS_DENIED},
        {"C:\\PLAIN.EXE", "", ERR_ACCESS_DENIED},   // not executable
        {"C:\\TEXT.EXE", "", ERR_BAD_FORMAT},
        {"Z:\\COMMAND.COM", "", ERR_GENERAL_FAILURE},   // an interactive shell without a console
    };
    for (const Case& c : cases) {
        Regs r = exec(c.program, c.tail);
        EXPECT_TRUE(r.carry()) << c.program;
        EXPECT_EQ(r.ax, c.error) << c.program;
    }
    // The program is registered, so finding it cannot fail and the only thing left to go wrong
    // below is memory.
    register_native_program("C:\\CHILD.COM", [](uint16_t) { return NativeEnd{}; });
    uint16_t all, largest;
    // A request for FFFFh paragraphs cannot be met and is made for its side result, the size of
    // the largest free block. The next call takes all but 50h paragraphs of that block, which
    // leaves too little to load the child.
    allocate_memory(0xFFFF, all, largest);
    ASSERT_EQ(allocate_memory(static_cast<uint16_t>(largest - 0x50), all, largest), ERR_NONE);
    Regs r = exec("C:\\CHILD.COM", "");
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, ERR_NOT_ENOUGH_MEMORY);
}

// The options before /C are skipped and what follows it goes to the shell named by SHELL. The
// switch works in either case, and the exit code of the command becomes the return code.
TEST_F(DosExecTest, CommandProcessorRunsTheShellWithTheCommand) {
    link_child("CHILD.EXE");
    set_env("SHELL", "/bin/sh");
    ASSERT_FALSE(exec("Z:\\COMMAND.COM", " /E:1024 /C exit 3").carry());
    EXPECT_EQ(return_code(), 0x0003);
    // The command's first word, a DOS path, is the host file it names.
    ASSERT_FALSE(exec("Z:\\COMMAND.COM", " /c C:\\CHILD.EXE report R.TXT").carry());
    EXPECT_EQ(return_code(), 0);
    EXPECT_TRUE(has_line(host_file_lines("R.TXT"), "arg: report"));
}

// The codes $P, $G, $_ and $$ become the folder, ">", a line break and a single dollar sign. An
// unknown code such as $x, or a dollar sign at the very end, stays as written.
TEST(ShellPrompt, DosPromptCodesBecomeTheShellsPrompt) {
    struct Case {
        const char* dos;
        const char* ps1;
        // Literal text goes into variables that ps1 only refers to. The shell does not expand the
        // result of an expansion again, so `id` and \w in a DOS prompt are shown and never run or
        // interpreted.
        std::vector<std::string> pieces;
    } cases[] = {
        {"Type \"EXIT\" to return to Vexlor Version 2.66$_$p$g", "${VEXLOR_PROMPT_1}\n${PWD}${VEXLOR_PROMPT_2}",
         {"VEXLOR_PROMPT_1=Type \"EXIT\" to return to Vexlor Version 2.66", "VEXLOR_PROMPT_2=>"}},
        {"$P$G", "${PWD}${VEXLOR_PROMPT_1}", {"VEXLOR_PROMPT_1=>"}},
        {"cost $$5 $x `id` \\w", "${VEXLOR_PROMPT_1}", {"VEXLOR_PROMPT_1=cost $5 $x `id` \\w"}},
        {"end$", "${VEXLOR_PROMPT_1}", {"VEXLOR_PROMPT_1=end$"}},
        {"\x82t\x82", "${VEXLOR_PROMPT_1}", {"VEXLOR_PROMPT_1=\xc3\xa9t\xc3\xa9"}},   // CP437 shown as UTF-8
    };
    for (const Case& c : cases) {
        ShellPrompt p = shell_prompt(c.dos);
        EXPECT_EQ(p.ps1, c.ps1) << c.dos;
        EXPECT_EQ(p.pieces, c.pieces) << c.dos;
    }
}

// An interactive shell reads its start-up file after it has taken PS1 from the environment, so a
// prompt set only there could be overwritten. A generated file therefore reads the user's own file
// first and sets PS1 last. The caller removes that file, as this test does.
TEST_F(DosExecTest, ShellStartUpFilesCannotTakeThePromptAway) {
    const std::vector<std::string> env = {"SHELL=/bin/bash", "PROMPT=$P$G", "PS1=old", "HOME=/h", "TMPDIR=" + temp_dir()};
    HostChild bash;
    std::string rc;
    command_processor_child("", env, bash, rc);
    ASSERT_FALSE(rc.empty());
    EXPECT_EQ(bash.program, "/bin/bash");
    EXPECT_EQ(bash.arguments, (std::vector<std::string>{"/bin/bash", "--rcfile", rc, "-i"}));
    std::ifstream f(rc);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The single quotes matter: they store the references themselves, so the folder is looked up
    // each time the prompt is shown and not once at start.
    EXPECT_EQ(text, "if [ -f ~/.bashrc ]; then . ~/.bashrc; fi\nPS1='${PWD}${VEXLOR_PROMPT_1}'\n");
    EXPECT_TRUE(std::find(bash.environment.begin(), bash.environment.end(), "PS1=${PWD}${VEXLOR_PROMPT_1}") !=
                bash.environment.end());
    EXPECT_TRUE(std::find(bash.environment.begin(), bash.environment.end(), "PS1=old") == bash.environment.end());
    std::filesystem::remove(rc);

    HostChild sh;
    command_processor_child("", {"SHELL=/bin/dash", "PROMPT=$P$G", "ENV=/h/.shrc", "TMPDIR=" + temp_dir()}, sh, rc);
    // This shell gets no --rcfile. It finds its start-up file through ENV, so ENV is pointed at
    // the generated file, and that file reads the one ENV named before.
    EXPECT_EQ(sh.arguments, (std::vector<std::string>{"/bin/dash", "-i"}));
    EXPECT_TRUE(std::find(sh.environment.begin(), sh.environment.end(), "ENV=" + rc) != sh.environment.end());
    std::ifstream g(rc);
    std::string sh_text((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>());
    EXPECT_EQ(sh_text, "if [ -r '/h/.shrc' ]; then . '/h/.shrc'; fi\nPS1='${PWD}${VEXLOR_PROMPT_1}'\n");
    std::filesystem::remove(rc);

    HostChild plain;
    command_processor_child("", {}, plain, rc);
    EXPECT_EQ(plain.arguments, (std::vector<std::string>{"/bin/sh", "-i"}));
    // With no PROMPT there is nothing to protect and no file is made. rc still held the previous
    // shell's path, so this also shows that the call clears it.
    EXPECT_TRUE(rc.empty());
}

// A $SHELL that cannot run gives /bin/sh (named as the shell in its
// environment) and one line naming the shell and why.
TEST_F(DosExecTest, AShellThatCannotRunGivesBinShAndALineSayingWhy) {
    write_host_file("plain", "#!/bin/sh\n");   // not executable
    std::filesystem::create_directories(host_file("folder"));
    const struct {
        std::string shell, why;
    } cases[] = {{host_file("missing"), "no such file"},
                 {host_file("plain"), "not executable"},
                 {host_file("folder"), "a folder"},
                 {"sh", "not an absolute path"}};
    for (const auto& c : cases) {
        HostChild child;
        std::string rc;
        command_processor_child("", {"SHELL=" + c.shell, "HOME=/h"}, child, rc);
        EXPECT_EQ(child.program, "/bin/sh") << c.shell;
        EXPECT_EQ(child.arguments, (std::vector<std::string>{"/bin/sh", "-i"})) << c.shell;
        EXPECT_EQ(child.notice, "The shell " + c.shell + " cannot run (" + c.why + "); /bin/sh runs instead.");
        // SHELL is replaced and not merely added to, so programs started from the shell do not
        // pick up the one that cannot run.
        EXPECT_EQ(child.environment, (std::vector<std::string>{"HOME=/h", "SHELL=/bin/sh"})) << c.shell;
    }
    HostChild fine;
    std::string rc;
    command_processor_child(" /C true", {"SHELL=/bin/bash"}, fine, rc);
    EXPECT_EQ(fine.program, "/bin/bash");
    EXPECT_EQ(fine.notice, "");

    // A file that passes for a program but does not start: /bin/sh runs the command instead.
    write_host_file("junk", "no program at all");
    // Existing, absolute and executable, the file passes the checks made beforehand. Only the
    // attempt to start it fails, so this takes the later fallback inside exec.
    chmod(host_file("junk").c_str(), 0755);
    set_env("SHELL", host_file("junk").c_str());
    const int saved_stderr = dup(2);
    const int captured = ::open(host_file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(captured, 2);
    const Regs r = exec("Z:\\COMMAND.COM", " /C echo ran > RAN.TXT");
    // Standard error is put back before the first assertion, because a failing ASSERT leaves the
    // test at once and would leave later output going to the file.
    dup2(saved_stderr, 2);
    ::close(saved_stderr);
    ::close(captured);
    ASSERT_FALSE(r.carry()) << r.ax;
    EXPECT_EQ(return_code(), 0);
    EXPECT_EQ(read_host_file("RAN.TXT"), "ran\n");
    EXPECT_EQ(read_host_file("stderr.txt"),
              "korven: The shell " + host_file("junk") + " cannot run (Exec format error); /bin/sh runs instead.\n");
}

// Neither the sysop's $SHELL (in a folder named in UTF-8) nor /bin/sh can
// run (here /bin/sh is the null device, in mounts of the test's own): the one
// line that says so names the shell as the host does, on standard output (no
// terminal shows the local screen) and in the log, not read as CP437.
TEST_F(DosExecTest, TheLineForNoShellNamesItAsTheHostDoes) {
    const std::string shell = host_file("K\xc3\xb6ln/sh");   // no such file
    set_env("SHELL", shell.c_str());
    // The body returns text in place of assertions: an empty string means success, and each
    // mismatch adds its own part, so one run reports them all.
    EXPECT_ON_SMALL_DISK(with_mounts_of_its_own([&]() -> std::string {
        if (mount("/dev/null", "/bin/sh", nullptr, MS_BIND, nullptr) != 0)
            return std::string("bind over /bin/sh: ") + std::strerror(errno);
        std::string why;
        if (!open_log_file(host_file("door.log"), why)) return why;
        testing::internal::CaptureStdout();
        const Regs r = exec("Z:\\COMMAND.COM", " /C echo ran > RAN.TXT");
        const std::string out = testing::internal::GetCapturedStdout();
        // The log is closed before it is read back, so that the file is complete.
        close_event_log();
        const std::string line = "The shell " + shell + " cannot run (no such file), nor /bin/sh (not a file).";
        std::string failed;
        // The error reported is the one for the missing $SHELL.
        if (!r.carry() || r.ax != ERR_FILE_NOT_FOUND) failed += "the shell started; ";
        if (out != line + "\n") failed += "standard output " + out + "; ";
        const std::string log = read_host_file("door.log");
        if (log.find(": " + line + "\n") == std::string::npos) failed += "the log " + log + "; ";
        return failed;
    }));
}

TEST_F(DosExecTest, ChildOnTheConsoleHasTheTerminalAndTheScreenComesBack) {
    link_child("CHILD.EXE");
    TestPty pty;
    ASSERT_GE(pty.master, 0);
    const int master = pty.master, slave = pty.slave;
    const char* name = pty.name;
    ASSERT_TRUE(renderer_start(name));
    crt::text_attr = 0x1E;
    crt::gotoxy(1, 1);
    crt::write_text("The door's screen");
    // Idling lets the renderer send the screen to the terminal. That output is then drained, so
    // whatever is read after exec was sent because of the child.
    machine_idle(0);
    auto drain = [master] {
        std::string got;
        char buf[8192];
        pollfd p{master, POLLIN, 0};
        // Reads until the terminal has been silent for 100 ms, since the output may arrive in
        // several pieces and has no end mark.
        while (poll(&p, 1, 100) > 0) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    };
    drain();
    ASSERT_FALSE(exec("C:\\CHILD.EXE", " report R.TXT").carry());
    const std::vector<std::string> lines = host_file_lines("R.TXT");
    EXPECT_TRUE(has_line(lines, "fds: 0 1 2")) << read_host_file("R.TXT");
    EXPECT_TRUE(has_line(lines, std::string("tty: ") + name));
    struct stat st {};
    fstat(slave, &st);
    // The device number is compared as well as the name, which proves that the child's descriptor
    // is this very terminal.
    EXPECT_TRUE(has_line(lines, "tty-device: " + std::to_string(st.st_rdev)));
    EXPECT_TRUE(has_line(lines, "foreground: 1"));
    EXPECT_TRUE(has_line(lines, "canonical: 1"));   // the terminal in its own mode while the child has it
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_FALSE(after.c_lflag & ICANON);      // raw again
    const std::string redraw = drain();
    // The clear-screen sequence together with the old text shows a full redraw. The renderer
    // cannot rely on what it sent earlier, as the child may have written over it.
    EXPECT_NE(redraw.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(redraw.find("The door's screen"), std::string::npos);
    renderer_stop();
}

// A child that leaves the terminal in modes of its own and dies by a signal
// changes nothing for the door: raw mode again as it was, and at the end the
// modes the terminal had before the door took it.
TEST_F(DosExecTest, ModesAChildLeftOnTheTerminalAreNotTheDoors) {
    TestPty pty;
    ASSERT_GE(pty.master, 0);
    termios before{}, raw{}, after{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    ASSERT_TRUE(renderer_start(pty.name));
    // Taken after the renderer has started, so these are the door's working modes. They are the
    // first of two states to return to; the other is what the terminal had before.
    ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
    // The && makes the kill depend on stty succeeding, so the return code of a death by signal 9
    // also proves that the modes really were changed.
    write_host_file("MESS.SH", "#!/bin/sh\nstty -echo -icrnl -opost -isig min 0 time 9 && kill -KILL $$\n");
    chmod(host_file("MESS.SH").c_str(), 0755);
    auto same = [](const termios& a, const termios& b) {
        return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
               a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
    };
    ASSERT_FALSE(exec("C:\\MESS.SH", "").carry());
    EXPECT_EQ(return_code(), 0x0109);   // killed
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_TRUE(same(after, raw)) << std::hex << after.c_iflag << " " << after.c_oflag << " " << after.c_lflag;
    renderer_stop();
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_TRUE(same(after, before)) << std::hex << after.c_iflag << " " << after.c_oflag << " " << after.c_lflag;
}

}  // namespace
