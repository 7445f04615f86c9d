// Another node: a child process that holds a file open with a DOS open mode
// until the holder is destroyed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "machine/dos/dos.h"

class OtherNode {
public:
    OtherNode(const PString& path, uint8_t mode) {
        int ready[2], release[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(release), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(release[1]);
            close(ready[0]);
            uint16_t handle = 0;
            const char ok = dos::open(path, mode, handle) == dos::ERR_NONE ? 'y' : 'n';
            const ssize_t w = write(ready[1], &ok, 1);
            char c;
            const ssize_t r = read(release[0], &c, 1);   // returns when the parent closes its end
            _exit(w == 1 && r >= 0 ? 0 : 1);
        }
        close(ready[1]);
        close(release[0]);
        release_fd_ = release[1];
        char ok = 'n';
        EXPECT_EQ(read(ready[0], &ok, 1), 1);
        close(ready[0]);
        holding_ = ok == 'y';
    }
    ~OtherNode() {
        close(release_fd_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    OtherNode(const OtherNode&) = delete;
    OtherNode& operator=(const OtherNode&) = delete;
    bool holding() const { return holding_; }

private:
    pid_t pid_ = -1;
    int release_fd_ = -1;
    bool holding_ = false;
};
