// The machine's command processor, Z:\COMMAND.COM: the host's shell in its
// place. A tail with "/C command" (switches before it are skipped) runs
// `shell -c command`, the command's first word given as a DOS path of an
// existing file turned into its host path; any other tail runs the shell
// interactively. The DOS PROMPT becomes the shell's prompt ($P the current
// folder, $G ">", $_ a new line, $$ a dollar, the rest as it stands, CP437
// shown as UTF-8), and holds over the shell's own start-up files: bash gets
// an rc file that reads ~/.bashrc first and sets PS1 after it, any other
// shell PS1 and an ENV file that reads the host's ENV file first.
#pragma once

#include <string>
#include <vector>

#include "machine/core/pstring.h"
#include "machine/dos/dos_host_child.h"

namespace dos {

struct ShellPrompt {
    std::string ps1;   // refers to the literal pieces and to ${PWD}
    std::vector<std::string> pieces;   // VEXLOR_PROMPT_n=text, for the environment
};
ShellPrompt shell_prompt(const std::string& dos_prompt);

// True when the tail has "/C command" (the shell is not interactive).
bool command_processor_runs_command(const PString& tail);

// Fills child (program, arguments, environment) for the command processor
// with this tail and host environment. rc_file is the start-up file made
// for it ("" none), to be removed once the shell has ended. The shell is
// $SHELL, else /bin/sh. A $SHELL that cannot run (not an absolute path,
// missing, a folder, not an executable file) gives /bin/sh, with SHELL
// naming it, and child.notice a line naming the shell and why; when /bin/sh
// cannot run either, child.program is empty and the notice says so.
void command_processor_child(const PString& tail, const std::vector<std::string>& environment, HostChild& child,
                             std::string& rc_file);
// The shell child was filled with could not be started (why): the same
// with /bin/sh and a notice, the old rc_file removed. False (child.program
// empty, the notice saying so) when that was /bin/sh or /bin/sh cannot run.
bool command_processor_fallback(const PString& tail, const std::vector<std::string>& environment,
                                const std::string& why, HostChild& child, std::string& rc_file);

}  // namespace dos
