// pty: a pseudo-terminal for a terminal program; carrier while its slave
// side is open.
#pragma once

#include <memory>
#include <string>

#include "machine/lines/line_fd.h"

class PtyLine : public FdLine {
public:
    PtyLine(const Setup& setup, std::string slave_path);
    std::size_t write(const uint8_t* buf, std::size_t n) override;
    bool dcd() override;
    int poll_fd() const override;
    std::string describe() const override;
    const std::string& slave_path() const { return slave_path_; }
    // Sleeps until a terminal program opens the slave side (carrier), as a
    // listen line waits for its caller: no time limit; SIGHUP or SIGTERM end
    // the wait. True when a terminal program is there.
    bool wait_for_terminal();

protected:
    bool error_ends_line(int err) const override;
    bool zero_read_is_end() const override { return false; }

private:
    std::string slave_path_;
    bool slave_open_ = false;
};

// A new pseudo-terminal: its master side, non-blocking and close-on-exec,
// with the slave side unlocked and its path in slave_path; -1 (errno set)
// when none can be had.
int open_pty_master(std::string& slave_path);

// Prints "korven: COMn is on /dev/pts/N" (com 0: "korven: line is on ..."),
// then, when wait is set, "korven: waiting for a terminal program on
// /dev/pts/N" and waits for one (a line without carrier when the wait ends
// without one). Null with why set when no pseudo-terminal can be had.
std::unique_ptr<Line> open_pty_line(int com, const std::string& setting, std::string& why, bool wait = true);
