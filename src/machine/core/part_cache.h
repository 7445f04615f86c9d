// Fast access to a part of the current machine for code on hot paths (video
// memory writes, key polls): one compare while the machine stays the same.
// A part that uses this clears the cache in its destructor with forget().
#pragma once

#include <cstdint>

#include "machine/core/machine.h"

template <class T>
class PartCache {
public:
    T& get() {
        if (Machine::current_or_null() == machine_) return *part_;
        return look_up();
    }
    // The part when the cache holds the current machine's, else null (a
    // fast path that calls nothing before its work).
    T* held() const { return Machine::current_or_null() == machine_ ? part_ : nullptr; }
    void forget(const T* p) {
        if (part_ == p) {
            part_ = nullptr;
            machine_ = &no_machine;
        }
    }

private:
    [[gnu::noinline]] T& look_up() {
        Machine& m = machine();
        part_ = &m.part<T>();
        machine_ = &m;
        return *part_;
    }
    const void* machine_ = &no_machine;
    T* part_ = nullptr;
};
