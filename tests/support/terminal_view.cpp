/*
 * Shows tests what a terminal would make of the machine's output. drain collects bytes from a
 * descriptor until it falls quiet, and run_pyte renders bytes in a Python child process and parses
 * the text it prints back into a PyteView.
 */
#include "support/terminal_view.h"

#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

PyteView run_pyte(const std::string& bytes, int cols, int rows) {
    char path[] = "/tmp/korven-pyte-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    // Prints the text rows, then the attribute rows, then the cursor line; the parsing below
    // relies on that order. A colour's place in names is its PC number, and unlisted ones become 7
    // on 0. Bold brown on the default background gives 6 | 8, printed as 0E.
    std::string script =
        "import sys, pyte\n"
        "cols, rows = int(sys.argv[2]), int(sys.argv[3])\n"
        "s = pyte.Screen(cols, rows)\n"
        "pyte.ByteStream(s).feed(open(sys.argv[1], 'rb').read())\n"
        "names = ['black','blue','green','cyan','red','magenta','brown','white']\n"
        "out = sys.stdout\n"
        "for y in range(rows):\n"
        "    out.write(''.join(s.buffer[y][x].data for x in range(cols)) + '\\n')\n"
        "for y in range(rows):\n"
        "    line = ''\n"
        "    for x in range(cols):\n"
        "        c = s.buffer[y][x]\n"
        "        fg = names.index(c.fg) if c.fg in names else 7\n"
        "        bg = names.index(c.bg) if c.bg in names else 0\n"
        "        line += '%02X' % (bg << 4 | fg | (8 if c.bold else 0))\n"
        "    out.write(line + '\\n')\n"
        "out.write('%d %d %d\\n' % (s.cursor.x, s.cursor.y, 1 if s.cursor.hidden else 0))\n";
    // The shell does not parse an expanded variable again, so the script's quotes need no
    // escaping.
    std::string cmd = "/usr/bin/python3 -c \"$KORVEN_PYTE_SCRIPT\" " + std::string(path) + " " +
                      std::to_string(cols) + " " + std::to_string(rows);
    setenv("KORVEN_PYTE_SCRIPT", script.c_str(), 1);
    PyteView v;
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::string all;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
    if (p) {
        // A non-zero exit, such as Python failing to import pyte, fails the test here.
        EXPECT_EQ(pclose(p), 0);
    }
    unlink(path);
    std::istringstream in(all);
    std::string line;
    for (int i = 0; i < rows && std::getline(in, line); ++i) v.rows.push_back(line);
    for (int i = 0; i < rows && std::getline(in, line); ++i) v.attrs.push_back(line);
    std::getline(in, v.cursor);
    return v;
}

std::string drain(int fd, int first_ms, int quiet_ms) {
    std::string got;
    char buf[8192];
    pollfd p{fd, POLLIN, 0};
    // The wait restarts after each read: by default a silent descriptor returns empty after 2
    // seconds, and a reply ends 50 ms after its last bytes.
    while (poll(&p, 1, got.empty() ? first_ms : quiet_ms) > 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}
