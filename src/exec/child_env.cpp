#include "exec/child_env.h"

#include <new>
#include <string>

#include "machine/core/ascii.h"
#include "machine/core/memory.h"
#include "machine/dos/arena.h"
#include "machine/dos/env.h"
#include "serial/kit_state.h"

std::vector<std::optional<PString>> env_table;
bool env_table_made = false;

namespace {

// The strings of the door's own environment block (PSP 2Ch), in order.
std::vector<std::optional<PString>> door_environment() {
    std::vector<std::optional<PString>> table;
    for (const std::string& s : dos::environment_strings(peekw(dos::program_psp(), dos::PSP_ENVIRONMENT)))
        table.emplace_back(PString(s));
    return table;
}

bool make_table() {
    if (env_table_made) return true;
    try {
        // The copy is built in full before it is assigned, so running out of memory leaves no
        // table and a later change tries again.
        env_table = door_environment();
    } catch (const std::bad_alloc&) {
        return false;
    }
    env_table_made = true;
    return true;
}

// The first slot holding NAME= (name compared without regard to case), or -1.
long find_slot(const PString& name) {
    for (std::size_t i = 0; i < env_table.size(); ++i) {
        const std::optional<PString>& s = env_table[i];
        // The length test keeps the index in range. The "=" test stops PATH from matching
        // "PATHEXT=...", whose character at index 4 is "E".
        if (!s || s->size() <= name.size() || (*s)[name.size()] != '=') continue;
        if (ascii_equal_ignoring_case(s->substr(0, name.size()).view(), name.view())) return static_cast<long>(i);
    }
    return -1;
}

}  // namespace

void set_child_env(const PString& assignment) {
    if (!make_table()) return;
    const std::size_t eq = assignment.find('=');
    if (eq == PString::npos) return;
    PString text = assignment;
    // Only the name and the "=" are touched; the value keeps its case.
    for (std::size_t i = 0; i <= eq; ++i)
        text[i] = ascii_upper(text[i]);
    const PString name = text.substr(0, eq);
    const bool has_value = eq + 1 < text.size();
    const long slot = find_slot(name);
    if (slot >= 0) {
        env_table[static_cast<std::size_t>(slot)].reset();
        if (has_value) env_table[static_cast<std::size_t>(slot)] = text;
        return;
    }
    // An emptied slot is never matched again, so a variable set after its removal gets a new slot
    // at the end.
    if (!has_value) return;
    // Out of memory leaves the table as it was.
    try {
        env_table.emplace_back(text);
    } catch (const std::bad_alloc&) {
    }
}

PString env_get(const PString& name) {
    if (!env_table_made) return dos_getenv(name);
    const long slot = find_slot(name);
    if (slot < 0) return {};
    // find_slot returns only filled slots, so the optional holds a string here.
    const PString& s = *env_table[static_cast<std::size_t>(slot)];
    return s.substr(s.find('=') + 1);
}

std::vector<uint8_t> child_env_block() {
    std::vector<uint8_t> block;
    if (!env_table_made) return block;
    for (const std::optional<PString>& s : env_table) {
        if (!s) continue;
        block.insert(block.end(), s->data(), s->data() + s->size());
        block.push_back(0);
    }
    block.push_back(0);
    return block;
}

void reset_child_env() {
    env_table.clear();
    env_table_made = false;
}

namespace {
const KitReset child_env_reset{reset_child_env};
}  // namespace
