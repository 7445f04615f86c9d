/*
 * Picks a folder for the swap file by testing the candidates in order with parse_path, and leaves
 * dir as it was when none will do.
 */
#include "exec/swap_dir.h"

#include "exec/child_env.h"
#include "exec/command_search.h"

bool find_swap_dir(PString& dir) {
    const PString candidates[] = {env_get("TMP"), env_get("TEMP"), PString(".\\"), PString("\\")};
    for (PString c : candidates) {
        if (c.empty()) continue;
        const int16_t r = parse_path(c, 0);
        if (r < 0 || !(r & PATH_ATTR_DIRECTORY) || (r & PATH_ATTR_READ_ONLY)) continue;
        if (c.back() != '\\') c += '\\';
        dir = c;
        return true;
    }
    return false;
}
