/*
 * Turns a command processor's tail into a HostChild that starts a host shell.
 * command_processor_child checks the shell before anything is filled in;
 * command_processor_fallback serves a start that failed despite that check, and takes the same
 * child and rc_file, since it reads the failed shell from child.program. Both end in
 * fill_command_processor, which picks between a single command and an interactive shell and, for
 * the latter, carries the DOS prompt over through shell_prompt and a temporary start-up file. An
 * empty child.program means that nothing can be started, and child.notice then holds the reason.
 */
#include "machine/dos/dos_command.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "machine/core/ascii.h"
#include "machine/dos/dos.h"
#include "machine/core/cp437.h"
#include "machine/video/crt.h"

namespace dos {

namespace {

// Single quotes stop all shell expansion; a quote inside closes the string, adds an escaped quote
// and opens it again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The "=" must follow the name directly, so PATH does not match PATHEXT=. The first match wins,
// and the pointer holds only while env is unchanged.
const std::string* variable(const std::vector<std::string>& env, const std::string& name) {
    for (const std::string& s : env)
        if (s.size() > name.size() && s[name.size()] == '=' && ascii_equal_ignoring_case(s.substr(0, name.size()), name))
            return &s;
    return nullptr;
}

// An unset variable and one set to nothing both give "", and the callers treat them alike.
std::string value_of(const std::vector<std::string>& env, const std::string& name) {
    const std::string* s = variable(env, name);
    return s ? s->substr(name.size() + 1) : std::string();
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// The text after "/C" in a command processor's tail; false when it has none.
bool command_of(const std::string& tail, std::string& command) {
    std::size_t i = 0;
    for (;;) {
        while (i < tail.size() && blank(tail[i])) ++i;
        // Needs a slash and one more character, so a lone "/" or a word without a slash ends the
        // search. Other switches are passed over up to the next blank: "/E:1024 /C dir" gives
        // "dir".
        if (i + 1 >= tail.size() || tail[i] != '/') return false;
        if (tail[i + 1] == 'C' || tail[i + 1] == 'c') {
            // The blank after the switch is optional, so "/Cdir" gives "dir" as well.
            i += 2;
            while (i < tail.size() && blank(tail[i])) ++i;
            command = tail.substr(i);
            return true;
        }
        while (i < tail.size() && !blank(tail[i])) ++i;
    }
}

// A first word naming an existing file by its DOS path becomes its host path.
std::string host_command(const std::string& command) {
    std::size_t end = 0;
    while (end < command.size() && !blank(command[end])) ++end;
    const std::string word = command.substr(0, end);
    // Only a word with a backslash or a drive letter is taken for a DOS path; a plain word such as
    // ls is left for the shell to look up.
    if (word.find('\\') == std::string::npos && !(word.size() >= 2 && word[1] == ':')) return command;
    std::string host;
    uint16_t err;
    struct stat st;
    if (!host_path(PString(word), host, err) || stat(host.c_str(), &st) != 0) return command;
    // Only the path is quoted, since it may hold blanks. The rest goes on as typed, so the shell
    // still expands and redirects it.
    return quoted(host) + command.substr(end);
}

std::string base_name(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr const char* FALLBACK_SHELL = "/bin/sh";

// Why shell cannot be started ("" when it can): it is an executable file named by an absolute path.
std::string why_shell_cannot_run(const std::string& shell) {
    if (shell.empty() || shell[0] != '/') return "not an absolute path";
    struct stat st;
    if (stat(shell.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? "no such file" : std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (!S_ISREG(st.st_mode)) return "not a file";
    if (access(shell.c_str(), X_OK) != 0) return "not executable";
    return {};
}

// The line for a shell that cannot run (why); fallback_why: why /bin/sh cannot either ("" it can).
std::string shell_notice(const std::string& shell, const std::string& why, const std::string& fallback_why) {
    const std::string failed = "The shell " + shell + " cannot run (" + why + ")";
    if (shell == FALLBACK_SHELL) return failed + ".";
    if (fallback_why.empty()) return failed + "; " + FALLBACK_SHELL + " runs instead.";
    return failed + ", nor " + FALLBACK_SHELL + " (" + fallback_why + ").";
}

// Returns the path of a new file holding text, or "" on failure, in which case no file is left
// behind. The caller owns the file and has to remove it.
std::string make_rc_file(const std::vector<std::string>& env, const std::string& text) {
    std::string dir = value_of(env, "TMPDIR");
    if (dir.empty()) dir = "/tmp";
    std::string path = dir + "/vexlor-shell-XXXXXX";
    // mkstemp writes the chosen name over the XXXXXX in path itself, so path is the real file name
    // from here on.
    int fd = mkstemp(path.data());
    if (fd < 0) return {};
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    // A short write counts as a failure, because a start-up file cut in the middle could run half
    // a command.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) {
        unlink(path.c_str());
        return {};
    }
    return path;
}

}  // namespace

// Plain text goes into environment variables and ps1 only refers to them, so a backslash, "$" or
// backquote in the DOS prompt is not interpreted by the shell. "$P$G" gives ps1
// "${PWD}${VEXLOR_PROMPT_1}" and the piece "VEXLOR_PROMPT_1=>".
ShellPrompt shell_prompt(const std::string& dos_prompt) {
    ShellPrompt p;
    std::string literal;
    // Closes the text gathered so far as one numbered piece. It must run before anything else is
    // added to ps1, or the order of the prompt's parts would change.
    auto end_literal = [&] {
        if (literal.empty()) return;
        const std::string name = "VEXLOR_PROMPT_" + std::to_string(p.pieces.size() + 1);
        p.pieces.push_back(name + "=" + cp437_to_utf8(literal));
        p.ps1 += "${" + name + "}";
        literal.clear();
    };
    for (std::size_t i = 0; i < dos_prompt.size(); ++i) {
        const char c = dos_prompt[i];
        const char next = i + 1 < dos_prompt.size() ? dos_prompt[i + 1] : 0;
        // A "$" at the very end has no code after it and stays as text.
        if (c != '$' || !next) {
            literal += c;
            continue;
        }
        switch (next) {
            case 'p': case 'P':
                end_literal();
                p.ps1 += "${PWD}";
                break;
            case 'g': case 'G':
                literal += '>';
                break;
            case '_':
                end_literal();
                p.ps1 += '\n';
                break;
            case '$':
                literal += '$';
                break;
            default:
                // An unknown code keeps both of its characters.
                literal += c;
                literal += next;
        }
        ++i;
    }
    end_literal();
    return p;
}

bool command_processor_runs_command(const PString& tail) {
    std::string command;
    return command_of(tail.str(), command);
}

namespace {

void fill_command_processor(const PString& tail, const std::vector<std::string>& environment,
                            const std::string& shell, HostChild& child, std::string& rc_file) {
    rc_file.clear();
    child.environment = environment;
    child.program = shell;
    child.arguments = {shell};
    std::string command;
    if (command_of(tail.str(), command)) {
        child.arguments.push_back("-c");
        // A single command shows no prompt, so the start-up file and PS1 are left out.
        child.arguments.push_back(host_command(command));
        return;
    }
    const std::string prompt = value_of(environment, "PROMPT");
    if (prompt.empty()) {
        child.arguments.push_back("-i");
        return;
    }
    ShellPrompt p = shell_prompt(prompt);
    for (const std::string& piece : p.pieces) child.environment.push_back(piece);
    // An inherited PS1 is dropped first, so that the environment holds a single one.
    std::erase_if(child.environment, [](const std::string& s) { return s.rfind("PS1=", 0) == 0; });
    child.environment.push_back("PS1=" + p.ps1);
    // Quoted, so that reading the file stores ${PWD} unexpanded; the shell then expands it at each
    // prompt and it follows the current folder.
    const std::string set_prompt = "PS1=" + quoted(p.ps1) + "\n";
    if (base_name(shell) == "bash") {
        rc_file = make_rc_file(environment, "if [ -f ~/.bashrc ]; then . ~/.bashrc; fi\n" + set_prompt);
        if (!rc_file.empty()) {
            // bash wants its long options before the single-letter ones, so --rcfile has to come
            // ahead of -i.
            child.arguments.push_back("--rcfile");
            child.arguments.push_back(rc_file);
        }
    } else {
        const std::string user_env = value_of(environment, "ENV");
        const std::string read_user_env =
            user_env.empty() ? std::string() : "if [ -r " + quoted(user_env) + " ]; then . " + quoted(user_env) + "; fi\n";
        rc_file = make_rc_file(environment, read_user_env + set_prompt);
        if (!rc_file.empty()) {
            // The host's ENV gives way only once the new file exists. When the file could not be
            // made, the shell still reads the host's own.
            std::erase_if(child.environment, [](const std::string& s) { return s.rfind("ENV=", 0) == 0; });
            child.environment.push_back("ENV=" + rc_file);
        }
    }
    child.arguments.push_back("-i");
}

// /bin/sh in place of a shell that cannot run: its environment names it as the shell.
void fall_back(const PString& tail, std::vector<std::string> environment, const std::string& notice,
               HostChild& child, std::string& rc_file) {
    // The environment is a copy, so the caller's list keeps its SHELL.
    std::erase_if(environment, [](const std::string& s) { return s.rfind("SHELL=", 0) == 0; });
    environment.push_back(std::string("SHELL=") + FALLBACK_SHELL);
    fill_command_processor(tail, environment, FALLBACK_SHELL, child, rc_file);
    child.notice = notice;
}

}  // namespace

void command_processor_child(const PString& tail, const std::vector<std::string>& environment, HostChild& child,
                             std::string& rc_file) {
    child.notice.clear();
    std::string shell = value_of(environment, "SHELL");
    if (shell.empty()) shell = FALLBACK_SHELL;
    const std::string why = why_shell_cannot_run(shell);
    if (why.empty()) {
        fill_command_processor(tail, environment, shell, child, rc_file);
        return;
    }
    // When the shell is /bin/sh already, its own reason serves for both and shell_notice names it
    // only once.
    const std::string fallback_why = shell == FALLBACK_SHELL ? why : why_shell_cannot_run(FALLBACK_SHELL);
    const std::string notice = shell_notice(shell, why, fallback_why);
    if (!fallback_why.empty()) {
        rc_file.clear();
        child.program.clear();
        child.notice = notice;
        return;
    }
    fall_back(tail, environment, notice, child, rc_file);
}

bool command_processor_fallback(const PString& tail, const std::vector<std::string>& environment,
                                const std::string& why, HostChild& child, std::string& rc_file) {
    if (!rc_file.empty()) unlink(rc_file.c_str());
    rc_file.clear();
    // A copy, because child.program is cleared or refilled below while the notice still needs the
    // old name.
    const std::string shell = child.program;
    if (shell == FALLBACK_SHELL) {
        child.program.clear();
        child.notice = shell_notice(shell, why, why);
        return false;
    }
    const std::string fallback_why = why_shell_cannot_run(FALLBACK_SHELL);
    if (!fallback_why.empty()) {
        child.program.clear();
        child.notice = shell_notice(shell, why, fallback_why);
        return false;
    }
    fall_back(tail, environment, shell_notice(shell, why, ""), child, rc_file);
    return true;
}

}  // namespace dos
