#include "exec/sysop_shell.h"

#include <cstdio>

#include "call/waits.h"
#include "console/keys.h"
#include "exec/child_env.h"
#include "exec/execute.h"
#include "machine/core/event_log.h"
#include "terminal/output.h"

void sysop_shell() {
    print("SysOp has left the building...");
    set_child_env("PROMPT=Type \"EXIT\" to return to Vexlor Version 2.66$_$p$g");
    log_event("sysop: shell started");
    const uint16_t result = run_command(PString());
    char code[8];
    std::snprintf(code, sizeof code, "%04Xh", result);
    log_event("sysop: back from the shell" + (result == 0 ? std::string() : std::string(" (result ") + code + ")"));
    // What the caller typed meanwhile waited in the line: it comes in now, to be thrown away.
    give_up_time_slice();
    discard_input();
    print("Thnx for waiting.");
}
