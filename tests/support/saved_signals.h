// The process's signal actions as they were when the object was made, put
// back when it goes: for tests that put the program's own handlers in place.
#pragma once

#include <csignal>

class SavedSignals {
public:
    SavedSignals() {
        for (int sig = 1; sig < NSIG; ++sig) saved_[sig] = sigaction(sig, nullptr, &actions_[sig]) == 0;
    }
    ~SavedSignals() {
        for (int sig = 1; sig < NSIG; ++sig)
            if (saved_[sig] && sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &actions_[sig], nullptr);
    }
    SavedSignals(const SavedSignals&) = delete;
    SavedSignals& operator=(const SavedSignals&) = delete;

private:
    struct sigaction actions_[NSIG] = {};
    bool saved_[NSIG] = {};
};
