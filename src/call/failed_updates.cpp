/*
 * Tracks updates as a list and one flag; a finish settles the newest entry, so updates must not
 * nest.
 */
#include "call/failed_updates.h"

namespace {

std::vector<FailedUpdate> failures;
bool in_progress = false;   // the last entry is the update still running

}  // namespace

void update_started(const PString& file) {
    failures.push_back(FailedUpdate{file, 0});
    in_progress = true;
}

void update_finished(uint16_t error) {
    // A repeated finish, or one after a clear, must not remove an earlier failure or touch an
    // empty list.
    if (!in_progress) return;
    in_progress = false;
    if (error == 0)
        failures.pop_back();
    else
        failures.back().error = error;
}

const std::vector<FailedUpdate>& failed_updates() { return failures; }

void clear_failed_updates() {
    failures.clear();
    in_progress = false;
}
