// The virtual PC. One Machine per process (tests may make several, one current
// at a time). Each device or service is a "part" created on first use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class Machine {
public:
    Machine();   // becomes the current machine
    ~Machine();  // parts are destroyed newest first; the previous machine becomes current again
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    static Machine& current() { return current_ ? *current_ : process_machine(); }
    // The current machine, or null before the program's own is made (for
    // caches of parts: a part's cache names the machine it belongs to and
    // is cleared when the part goes).
    static const Machine* current_or_null() { return current_; }
    // A number no other machine of this process had (parts may be cached by it).
    uint64_t serial() const { return serial_; }

    // The part of type T of this machine; T is constructed as T(Machine&) on
    // first use. A slot per part type: a lookup is an index.
    template <class T>
    T& part() {
        const std::size_t id = part_id<T>();
        if (id < slots_.size() && slots_[id]) return *static_cast<T*>(slots_[id]);
        T* obj = new T(*this);
        adopt(id, obj, [](void* o) { delete static_cast<T*>(o); });
        return *obj;
    }
    template <class T>
    bool has_part() const {
        const std::size_t id = part_id<T>();
        return id < slots_.size() && slots_[id] != nullptr;
    }

private:
    static Machine& process_machine();
    static std::size_t next_part_id();
    template <class T>
    static std::size_t part_id() {
        static const std::size_t id = next_part_id();
        return id;
    }
    void adopt(std::size_t id, void* object, void (*destroy)(void*));

    struct Part {
        std::size_t id;
        void* object;
        void (*destroy)(void*);
    };
    std::vector<Part> parts_;    // in the order they were made
    std::vector<void*> slots_;   // by part id
    Machine* previous_;
    uint64_t serial_;
    static inline Machine* current_ = nullptr;
};

inline Machine& machine() { return Machine::current(); }

// An address no machine has. A cache of a part names the machine it holds
// the part of, and this while it holds none, so that one compare with the
// current machine (null before the program's own is made) tells.
inline constexpr char no_machine = 0;
template <class T>
inline T& machine_part() { return Machine::current().part<T>(); }
