// The console socket's state, shared by its two parts: the socket and its
// viewer (console_socket.cpp) and the relay to a pseudo-terminal while a
// program runs on it (console_socket_relay.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "machine/core/machine.h"
#include "machine/video/renderer.h"
#include "machine/video/screen_view.h"

struct ConsoleSocket {
    explicit ConsoleSocket(Machine&) {}
    ~ConsoleSocket() { close_all(); }

    bool start(const std::string& path, std::string& why);
    void stop();
    void close_all();
    void serve();
    void accept_waiting();
    // False while accepting rests after a failed accept (no descriptor to be
    // had: the queued connection would wake every idle call at once); true
    // again, the socket watched again, once the rest is over.
    bool accepting();
    void attach(int fd);
    void take_keys();   // the viewer's bytes are local keys
    void drop_viewer();
    void send_pending();
    // The last frame, then the viewer's terminal in its normal colours with the cursor below the screen.
    void leave_screen();
    void bell();
    bool relaying() const { return relay_master >= 0; }
    void end_relay();   // console_relay_close

    std::string path;
    int listen_fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    int hook = -1;
    int64_t accept_again_ms = -1;   // the end of the rest, -1: none
    int viewer = -1;
    int64_t detached_ms = 0;   // when the last viewer went
    FrameBuilder builder;
    ScreenChange change;
    std::string pending;     // bytes on their way to the viewer
    int64_t last_progress_ms = 0;

    // While a program runs on the console's pseudo-terminal.
    int relay_master = -1;    // the door's side of it
    bool master_open = false; // it still gives output (false once its other side has closed)
    std::string to_program;   // the viewer's keys on their way to it
};

ConsoleSocket& console_socket_state();
