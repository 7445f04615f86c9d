#include "machine/keyboard/keyboard.h"

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "machine/core/clock.h"
#include "machine/core/cpu.h"
#include "machine/core/idle.h"
#include "machine/core/machine.h"
#include "machine/core/memory.h"
#include "machine/core/part_cache.h"
#include "machine/keyboard/term_input.h"

namespace keyboard {
namespace {

constexpr int64_t escape_wait_ms = 50;
// A program that looks for keys without idle calls still gets them: a
// source no idle call has looked at for this long is read at the next look.
constexpr int64_t unlooked_read_ms = 10;
constexpr uint8_t held_bits = RIGHT_SHIFT | LEFT_SHIFT | CTRL | ALT;

struct Source {
    int fd = -1;
    bool owned = false;      // opened here from a path
    bool reopen = false;     // a FIFO: opened again after its writers left
    std::string path;
    KeyDecoder decoder;
    std::vector<PcKey> decoded;   // waiting for room in the queue
    int64_t last_byte_ms = 0;
    bool watched = false;    // its input ends idle sleeps
    bool readable = true;    // the last idle sleep found input, or a read has not drained it yet
    std::function<void()> ended;   // called once at its end; the source goes then
};

void int16(Regs& r, void*);

// The BIOS keyboard of one machine; it answers INT 16h from its start.
// Sources are read at every idle call too, so that input nobody asked for
// yet does not keep the idle call from sleeping; keys that came then keep the
// next two idle calls (one pass of a key wait) from sleeping.
struct Keyboard : IdleClient {
    explicit Keyboard(Machine&) {
        add_idle_client(this);   // the idle part first: it outlives this one
        set_vector(0x16, register_handler(int16, nullptr));
    }
    ~Keyboard() override;
    void idle_io(bool after_sleep) override;
    void idle_waits(IdleWaits& w) override;
    std::deque<PcKey> queue;
    std::vector<Source> sources;
    Source test_source;   // feed_terminal_bytes
    int wake_calls = 0;
    int64_t looked_ms = 0;   // when an idle call last looked at the sources
};

PartCache<Keyboard> keyboard_cache;

Keyboard::~Keyboard() {
    remove_idle_client(this);
    for (Source& s : sources)
        if (s.owned && s.fd >= 0) close(s.fd);
    keyboard_cache.forget(this);
}

Keyboard& kb() { return keyboard_cache.get(); }

void move_decoded(Keyboard& k, Source& s) {
    std::size_t n = 0;
    while (n < s.decoded.size() && k.queue.size() < queue_size) k.queue.push_back(s.decoded[n++]);
    s.decoded.erase(s.decoded.begin(), s.decoded.begin() + static_cast<std::ptrdiff_t>(n));
}

// Decides a held sequence: after a pause on a clock that passes time in
// idle calls, at once on one that stands still.
void settle(Source& s, bool more_came) {
    if (!s.decoder.holding()) return;
    ClockSource& clock = clock_source();
    if (!clock.sleeps() || (!more_came && clock.monotonic_ms() - s.last_byte_ms >= escape_wait_ms))
        s.decoder.flush(s.decoded);
}

void close_source(Source& s) {
    if (s.owned) close(s.fd);
    s.fd = -1;
}

// Reads only a source the idle sleep found readable, until a short read
// shows it drained: no read of an empty source fails.
void read_source(Keyboard& k, Source& s) {
    move_decoded(k, s);
    if (s.fd < 0) return;
    if (!s.decoded.empty()) return;   // the queue is full: the bytes wait in the source
    bool more_came = false;
    uint8_t buf[256];
    while (s.readable) {
        ssize_t n = read(s.fd, buf, sizeof buf);
        if (n > 0) {
            more_came = true;
            s.last_byte_ms = clock_source().monotonic_ms();
            for (ssize_t i = 0; i < n; ++i) s.decoder.feed(buf[i], s.decoded);
            if (static_cast<std::size_t>(n) < sizeof buf) s.readable = false;
            if (s.decoded.size() >= queue_size) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            s.readable = false;
            break;
        }
        // End of the source (or an error): a FIFO waits for its next writer,
        // whose bytes the idle sleep then reports.
        s.decoder.flush(s.decoded);
        close_source(s);
        if (s.reopen) s.fd = open(s.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        s.readable = false;
        break;
    }
    settle(s, more_came);
    move_decoded(k, s);
}

// Before a look of the program: a source is read where the idle found input,
// or where no idle call looked for a while; on a clock that stands still
// (tests) at every look.
void mark_unlooked_readable(Keyboard& k) {
    ClockSource& clock = clock_source();
    if (clock.real_time() && clock.monotonic_ms() - k.looked_ms < unlooked_read_ms) return;
    for (Source& s : k.sources) s.readable = true;
}

void pump(Keyboard& k) {
    move_decoded(k, k.test_source);
    settle(k.test_source, false);
    move_decoded(k, k.test_source);
    for (Source& s : k.sources) read_source(k, s);
    // Sources that ended and are watched from outside go, once their keys are queued.
    std::vector<std::function<void()>> ended;
    for (auto it = k.sources.begin(); it != k.sources.end();) {
        if (it->fd < 0 && it->ended && it->decoded.empty()) {
            ended.push_back(std::move(it->ended));
            it = k.sources.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& fn : ended) fn();
}

uint16_t word_of(const PcKey& key) { return static_cast<uint16_t>(key.scan << 8 | key.character); }

uint16_t take_key(Keyboard& k) {
    PcKey key = k.queue.front();
    k.queue.pop_front();
    uint8_t flags = peek(0x40, BDA_SHIFT_FLAGS);
    poke(0x40, BDA_SHIFT_FLAGS, static_cast<uint8_t>((flags & ~held_bits) | (key.shift & held_bits)));
    return word_of(key);
}

void int16(Regs& r, void*) {
    Keyboard& k = kb();
    switch (r.ah()) {
        case 0x00:
        case 0x10:
            r.ax = read_key();
            break;
        case 0x01:
        case 0x11: {
            uint16_t word = 0;
            if (next_key(word)) {
                r.flags &= ~Regs::zero_flag;
                r.ax = word;
            } else {
                r.flags |= Regs::zero_flag;
            }
            break;
        }
        case 0x02:
            r.set_al(shift_flags());
            break;
        case 0x12: {
            uint8_t f = shift_flags();
            r.set_al(f);
            r.set_ah(static_cast<uint8_t>(((f & CTRL) ? 0x01 : 0) | ((f & ALT) ? 0x02 : 0)));
            break;
        }
        case 0x05:
            if (k.queue.size() < queue_size) {
                k.queue.push_back(PcKey{r.cl(), r.ch(), 0});
                r.set_al(0);
            } else {
                r.set_al(1);
            }
            break;
        default:
            break;
    }
}

void add_source(Keyboard& k, Source s) { k.sources.push_back(std::move(s)); }

void Keyboard::idle_io(bool after_sleep) {
    if (!after_sleep) return;
    looked_ms = clock_source().monotonic_ms();
    for (Source& s : sources)
        if (s.fd >= 0 && idle_fd_ready(s.fd)) s.readable = true;
    const std::size_t had = queue.size();
    pump(*this);
    if (queue.size() > had) wake_calls = 2;
}

void Keyboard::idle_waits(IdleWaits& w) {
    if (wake_calls > 0) {
        --wake_calls;
        w.now();
    }
    // A sequence held at its first bytes is decided after the pause.
    const bool timed = clock_source().sleeps();
    if (timed && test_source.decoder.holding()) w.at(test_source.last_byte_ms + escape_wait_ms);
    for (const Source& s : sources) {
        if (s.fd < 0 || !s.decoded.empty()) continue;
        if (s.watched) w.input(s.fd);
        if (timed && s.decoder.holding()) w.at(s.last_byte_ms + escape_wait_ms);
    }
}

}  // namespace

bool key_waiting() {
    Keyboard& k = kb();
    mark_unlooked_readable(k);
    pump(k);
    return !k.queue.empty();
}

bool next_key(uint16_t& word) {
    Keyboard& k = kb();
    mark_unlooked_readable(k);
    pump(k);
    if (k.queue.empty()) return false;
    word = word_of(k.queue.front());
    return true;
}

uint16_t read_key() {
    Keyboard& k = kb();
    for (;;) {
        pump(k);
        if (!k.queue.empty()) return take_key(k);
        machine_idle();
    }
}

uint8_t shift_flags() {
    kb();
    return peek(0x40, BDA_SHIFT_FLAGS);
}

void push_key(uint8_t character, uint8_t scan_code) {
    Keyboard& k = kb();
    if (k.queue.size() < queue_size) k.queue.push_back(PcKey{character, scan_code, 0});
}

void feed_terminal_bytes(const std::string& bytes) {
    Keyboard& k = kb();
    Source& s = k.test_source;
    s.decoder.feed(bytes, s.decoded);
    s.last_byte_ms = clock_source().monotonic_ms();
    settle(s, true);
    move_decoded(k, s);
}

void set_shift_flags(uint8_t flags) {
    kb();
    poke(0x40, BDA_SHIFT_FLAGS, flags);
}

void attach_source(int fd) { attach_source(fd, nullptr); }

void attach_source(int fd, std::function<void()> ended) {
    if (fd < 0) return;
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0 && !(fl & O_NONBLOCK)) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    Source s;
    s.fd = fd;
    s.watched = true;
    s.ended = std::move(ended);
    add_source(kb(), std::move(s));
}

void detach_source(int fd) {
    Keyboard& k = kb();
    for (auto it = k.sources.begin(); it != k.sources.end(); ++it) {
        if (it->fd != fd || fd < 0) continue;
        close_source(*it);
        k.sources.erase(it);
        return;
    }
}

bool attach_path(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool known = fstat(fd, &st) == 0;
    Source s;
    s.fd = fd;
    s.owned = true;
    s.path = path;
    s.reopen = known && S_ISFIFO(st.st_mode);
    s.watched = !known || !S_ISREG(st.st_mode);   // a regular file is always readable: read, never watched
    add_source(kb(), std::move(s));
    return true;
}

void detach_sources() {
    Keyboard& k = kb();
    for (Source& s : k.sources)
        if (s.fd >= 0) close_source(s);
    k.sources.clear();
}

}  // namespace keyboard

void install_keyboard_services() { keyboard::kb(); }
