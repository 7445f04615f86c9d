#include "machine/core/machine.h"

namespace {
uint64_t machines_made = 0;
std::atomic<std::size_t> part_ids{0};
}

Machine::Machine() : previous_(current_), serial_(++machines_made) { current_ = this; }

Machine::~Machine() {
    // Parts see this machine as the current one while they go.
    Machine* was = current_;
    current_ = this;
    while (!parts_.empty()) {
        Part p = parts_.back();
        parts_.pop_back();
        slots_[p.id] = nullptr;
        p.destroy(p.object);
    }
    current_ = was == this ? previous_ : was;
}

Machine& Machine::process_machine() {
    // The program's own machine: made on first use, lives to the end.
    static Machine* machine = new Machine();
    return *machine;
}

std::size_t Machine::next_part_id() { return part_ids++; }

void Machine::adopt(std::size_t id, void* object, void (*destroy)(void*)) {
    if (slots_.size() <= id) slots_.resize(id + 1, nullptr);
    slots_[id] = object;
    parts_.push_back(Part{id, object, destroy});
}
