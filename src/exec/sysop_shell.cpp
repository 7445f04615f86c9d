#include "exec/sysop_shell.h"

#include <cstdio>

#include "basics/time_slice.h"
#include "console/keys.h"
#include "exec/child_env.h"
#include "exec/execute.h"
#include "machine/core/event_log.h"
#include "terminal/output.h"

namespace {

// The return, with the command execution's result when it is not 0.
void log_shell_result(uint16_t result) {
    char text[48] = "sysop: back from the shell";
    if (result != 0) std::snprintf(text, sizeof text, "sysop: back from the shell (result %04Xh)", result);
    log_event(text);
}

}  // namespace

void sysop_shell() {
    print("SysOp has left the building...");
    set_child_env("PROMPT=Type \"EXIT\" to return to Vexlor Version 2.66$_$p$g");
    log_event("sysop: to the shell");
    log_shell_result(run_command(PString()));
    // What the caller typed meanwhile waited in the line: it comes in now, to be thrown away.
    give_up_time_slice();
    discard_input();
    print("Thnx for waiting.");
}
