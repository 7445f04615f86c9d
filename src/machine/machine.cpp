#include "machine/machine.h"

#include <cstdio>
#include <cstdlib>

namespace {
Machine* current_machine = nullptr;
}

Machine::Machine() : previous_(current_machine) { current_machine = this; }

Machine::~Machine() {
    while (!parts_.empty()) parts_.pop_back();
    current_machine = previous_;
}

Machine& Machine::current() {
    if (!current_machine) {
        // The program's own machine: made on first use, lives to the end.
        static Machine* process_machine = new Machine();
        return *process_machine;
    }
    return *current_machine;
}
