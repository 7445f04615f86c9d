/*
 * Parses the run of redirections at the end of a command line from left to right into a local
 * result, and changes line and out only once the whole tail has been accepted.
 */
#include "exec/redirections.h"

#include "exec/command_search.h"

bool parse_redirections(PString& line, std::size_t start, Redirections& out) {
    Redirections found;
    std::size_t i = start;
    for (;;) {
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i >= line.size()) break;
        std::optional<PString>* target = nullptr;
        bool append = false;
        if (line[i] == '<') {
            target = &found.input;
            ++i;
        } else if (line[i] == '>') {
            ++i;
            if (i < line.size() && line[i] == '>') {
                target = &found.output;
                append = true;
                ++i;
            } else if (i < line.size() && line[i] == '&') {
                target = &found.error;
                ++i;
                if (i < line.size() && line[i] == '>') {
                    append = true;
                    ++i;
                }
            } else {
                target = &found.output;
            }
        } else {
            return false;
        }
        // found starts empty, so a filled target means the same stream was named before, as in "<A
        // <B".
        if (target->has_value()) return false;
        while (i < line.size() && is_blank(line[i])) ++i;
        const std::size_t name_start = i;
        while (i < line.size() && !is_delimiter(line[i])) ++i;
        if (i == name_start) return false;
        // The mode travels inside the name: ">>LOG" is stored as ">LOG" and ">LOG" as "LOG", which
        // redirect in swap.cpp tells apart by the first character.
        PString name = append ? PString(">") : PString();
        name += line.substr(name_start, i - name_start);
        *target = name;
    }
    line.resize(start);
    out = found;
    return true;
}
