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

protected:
    bool error_ends_line(int err) const override;
    bool zero_read_is_end() const override { return false; }

private:
    std::string slave_path_;
    bool slave_open_ = false;
};

// Prints "korven: COMn is on /dev/pts/N" (com 0: "korven: line is on ...").
std::unique_ptr<Line> open_pty_line(int com, const std::string& setting);
