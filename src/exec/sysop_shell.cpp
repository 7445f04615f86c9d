#include "exec/sysop_shell.h"

#include "basics/time_slice.h"
#include "console/keys.h"
#include "exec/child_env.h"
#include "exec/execute.h"
#include "terminal/output.h"

void sysop_shell() {
    print("SysOp has left the building...");
    set_child_env("PROMPT=Type \"EXIT\" to return to Vexlor Version 2.66$_$p$g");
    run_command(PString());
    // What the caller typed meanwhile waited in the line: it comes in now, to be thrown away.
    give_up_time_slice();
    discard_input();
    print("Thnx for waiting.");
}
