// A pseudo-terminal of 80 x 25 for tests: the program draws on its terminal
// side (name, slave), the test reads and types on the other (master).
#pragma once

#include <csignal>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

struct TestPty {
    int master = -1, slave = -1;
    char name[256] = {};
    TestPty() {
        winsize ws{};
        ws.ws_col = 80;
        ws.ws_row = 25;
        if (openpty(&master, &slave, name, nullptr, &ws) != 0) master = slave = -1;
    }
    ~TestPty() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    // The terminal side sets a new size; the pty is not the test's controlling
    // terminal, so the signal the kernel would send is raised here.
    void resize(int cols, int rows) {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(cols);
        ws.ws_row = static_cast<unsigned short>(rows);
        ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
        raise(SIGWINCH);
    }
};
