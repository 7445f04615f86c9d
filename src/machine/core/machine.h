// The virtual PC. One Machine per process (tests may make several, one current
// at a time). Each device or service is a "part" created on first use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <typeindex>
#include <vector>

class Machine {
public:
    Machine();   // becomes the current machine
    ~Machine();  // parts are destroyed newest first; the previous machine becomes current again
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    static Machine& current();
    // A number no other machine of this process had (parts may be cached by it).
    uint64_t serial() const { return serial_; }

    // The part of type T of this machine; T is constructed as T(Machine&) on first use.
    template <class T>
    T& part() {
        for (auto& p : parts_)
            if (p.type == std::type_index(typeid(T))) return *static_cast<T*>(p.object.get());
        auto* obj = new T(*this);
        parts_.push_back(Part{std::type_index(typeid(T)),
                              std::shared_ptr<void>(obj, [](void* o) { delete static_cast<T*>(o); })});
        return *obj;
    }
    template <class T>
    bool has_part() const {
        for (auto& p : parts_)
            if (p.type == std::type_index(typeid(T))) return true;
        return false;
    }

private:
    struct Part {
        std::type_index type;
        std::shared_ptr<void> object;
    };
    std::vector<Part> parts_;
    Machine* previous_;
    uint64_t serial_;
};

inline Machine& machine() { return Machine::current(); }
template <class T>
inline T& machine_part() { return Machine::current().part<T>(); }
