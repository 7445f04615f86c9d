#include "machine/core/machine.h"

#include <cstdio>
#include <cstdlib>

namespace {
Machine* current_machine = nullptr;
uint64_t machines_made = 0;
}

Machine::Machine() : previous_(current_machine), serial_(++machines_made) { current_machine = this; }

Machine::~Machine() {
    // Parts see this machine as the current one while they go.
    Machine* was = current_machine;
    current_machine = this;
    while (!parts_.empty()) {
        Part p = std::move(parts_.back());
        parts_.pop_back();
        p.object.reset();
    }
    current_machine = was == this ? previous_ : was;
}

Machine& Machine::current() {
    if (!current_machine) {
        // The program's own machine: made on first use, lives to the end.
        static Machine* process_machine = new Machine();
        return *process_machine;
    }
    return *current_machine;
}
