// Fast access to a part of the current machine for code on hot paths (video
// memory writes, key polls): the part is looked up once per machine.
// A part that uses this clears the cache in its destructor with forget().
#pragma once

#include <cstdint>

#include "machine/core/machine.h"

template <class T>
class PartCache {
public:
    T& get() {
        Machine& m = machine();
        if (m.serial() != serial_ || !part_) {
            part_ = &m.part<T>();
            serial_ = m.serial();
        }
        return *part_;
    }
    void forget(const T* p) {
        if (part_ == p) {
            part_ = nullptr;
            serial_ = 0;
        }
    }

private:
    uint64_t serial_ = 0;
    T* part_ = nullptr;
};
