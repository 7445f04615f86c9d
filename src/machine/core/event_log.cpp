/*
 * Turns each event into one line and hands it to the kernel whole, in one write to a file or one
 * datagram to the system log. log_event replaces control characters, then goes by the log's kind:
 * follow_the_path and write_whole for a file, send_whole and send_line for the socket. A false
 * result from either way reaches fail, which closes the descriptor and reports it, so later events
 * return at once. The state all of them share is the machine's EventLog, which open_event_log
 * fills from the setting once.
 */
#include "machine/core/event_log.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "machine/core/clock.h"
#include "machine/core/cp437.h"
#include "machine/core/machine.h"
#include "machine/core/settings.h"

namespace {

const char* const LOG_ACCEPTS = "syslog, or the path of a file to append to";
// local0 (16) * 8 + info (6)
constexpr int SYSLOG_PRIORITY = 134;

enum class LogKind { NONE, FILE, SYSLOG };

// The descriptor and kind change together: fd is 0 or more exactly while kind is not NONE, so the
// rest of the code tests kind alone.
struct EventLog {
    explicit EventLog(Machine&) {}
    ~EventLog() { close_descriptor(); }
    // target and setting keep their values here: fail closes first and then builds its line from
    // setting. The lost count goes, since it belongs to the connection that was closed.
    void close_descriptor() {
        if (fd >= 0) close(fd);
        fd = -1;
        kind = LogKind::NONE;
        lost = 0;
    }

    // Set even when the setting is absent, and not reset by close_event_log.
    bool opened = false;   // the setting was acted on
    LogKind kind = LogKind::NONE;
    int fd = -1;
    std::string target;    // the file's absolute path, or the socket's
    std::string setting;   // as the sysop wrote it, for the failure line
    // With inode, tells which file fd is open on; follow_the_path compares both with what the path
    // names now.
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t lost = 0;     // lines the system log's full queue dropped since the last that went
    int node = 0;
    std::string ending_reason;
    bool ended = false;
    LogFailureNotice notice = nullptr;
    // A count and not a flag, so that holds may nest.
    int holds = 0;
    std::string held_notice;   // a failure's line while a hold stands
};

EventLog& event_log() { return machine_part<EventLog>(); }

std::string error_text(int err) { return std::strerror(err); }

// Fixes a relative path to the directory current at opening: "a.log" opened in /srv/bbs becomes
// "/srv/bbs/a.log". Otherwise a later change of directory would make follow_the_path look in
// another place. If getcwd fails, the path stays as given.
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char here[4096];
    if (!getcwd(here, sizeof here)) return path;
    return std::string(here) + "/" + path;
}

// Asks the descriptor and not the path, which may name another file by now.
void keep_identity(EventLog& log) {
    struct stat st {};
    if (fstat(log.fd, &st) == 0) {
        log.device = st.st_dev;
        log.inode = st.st_ino;
    }
}

// Opened for appending without waiting (a FIFO without a reader is refused
// at once, never waited for); a new file gets 0640 whatever the umask.
int open_for_appending(const std::string& path, bool may_create) {
    // O_APPEND puts each write at the file's current end, so nodes sharing it do not overwrite
    // each other. O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY keeps
    // a terminal named as the log from becoming the controlling one.
    const int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (may_create) {
        // O_EXCL tells a new file from one that was there: only a file made here gets its mode
        // set, and an existing one (EEXIST) keeps its own and is opened below.
        const int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0640);
        // A umask of 077 would have cut 0640 down to 0600 in the open; fchmod is not subject to
        // the umask.
        if (fd >= 0) {
            (void)fchmod(fd, 0640);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return open(path.c_str(), flags);
}

// Returns a connected socket, so that send needs no address, or -1 with errno telling why.
int connect_syslog(const std::string& path) {
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too: a path exactly as long as sun_path is already refused.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close may change errno, and the caller reports the connect's error.
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Two characters, the fill standing for a missing ten: 4 gives "04", or " 4" with a space as fill.
// Only the last two digits of a larger number are kept.
void two(std::string& out, int n, char fill = '0') {
    out += n < 10 ? fill : static_cast<char>('0' + n / 10 % 10);
    out += static_cast<char>('0' + n % 10);
}

std::string clock_text(const DateTime& t) {
    std::string s;
    two(s, t.hour);
    s += ':';
    two(s, t.minute);
    s += ':';
    two(s, t.second);
    return s;
}

// "2027-01-04 02:51:47 node 3 pid 123: " + text + "\n"
std::string file_line(const EventLog& log, const std::string& text) {
    const DateTime t = clock_source().local_now();
    std::string line = std::to_string(t.year) + "-";
    two(line, t.month);
    line += '-';
    two(line, t.day);
    line += ' ' + clock_text(t) + " node " + std::to_string(log.node) + " pid " + std::to_string(getpid()) + ": ";
    return line + text + "\n";
}

// "<134>Jan  4 02:51:47 korven[123]: node 3: " + text
std::string syslog_line(const EventLog& log, const std::string& text) {
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const DateTime t = clock_source().local_now();
    // Month 1 gives 12 % 12 = 0, "Jan"; month 12 gives 23 % 12 = 11, "Dec". No newline ends this
    // line, as the datagram itself bounds it.
    std::string line = "<" + std::to_string(SYSLOG_PRIORITY) + ">" + MONTHS[(t.month + 11) % 12] + " ";
    two(line, t.day, ' ');
    line += " " + clock_text(t) + " korven[" + std::to_string(getpid()) + "]: node " + std::to_string(log.node) + ": ";
    return line + text;
}

// The file's path names another file than the one open (the log was
// rotated): that one is taken. None at all: the log was removed.
bool follow_the_path(EventLog& log, std::string& why) {
    struct stat st {};
    if (stat(log.target.c_str(), &st) != 0) {
        why = errno == ENOENT ? "the file was removed" : error_text(errno);
        return false;
    }
    // Both must match: an inode number is unique only within its device.
    if (st.st_dev == log.device && st.st_ino == log.inode) return true;
    // Does not create: a file that vanished since the stat above counts as a failure, not as a new
    // log.
    const int fd = open_for_appending(log.target, false);
    if (fd < 0) {
        why = error_text(errno);
        return false;
    }
    close(log.fd);
    log.fd = fd;
    keep_identity(log);
    return true;
}

// A write past the file-size limit fails with EFBIG and raises SIGXFSZ,
// which would end the program as any ending signal does: the signal is held
// for the write and taken back when the write raised it.
bool write_whole(int fd, const std::string& line, std::string& why) {
    sigset_t xfsz, before;
    sigemptyset(&xfsz);
    sigaddset(&xfsz, SIGXFSZ);
    sigprocmask(SIG_BLOCK, &xfsz, &before);
    const ssize_t n = write(fd, line.data(), line.size());
    // Kept before the signal calls below, which may change errno.
    const int err = errno;
    if (n < 0 && err == EFBIG) {
        // A zero timeout only collects a signal already pending; the loop repeats when another
        // signal interrupted it.
        const timespec at_once{};
        while (sigtimedwait(&xfsz, nullptr, &at_once) < 0 && errno == EINTR) {
        }
    }
    // Must come after the pending SIGXFSZ was taken, or it would be delivered as soon as the old
    // mask returns.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    // A short write is not continued: another node's line may already stand after the first part.
    if (n == static_cast<ssize_t>(line.size())) return true;
    why = n < 0 ? error_text(err) : "written only in part";
    return false;
}

enum class Sent { YES, QUEUE_FULL, FAILED };

// One datagram, never waited for. A system log that was restarted is
// reached again, once; one whose queue is full (it has not read yet) takes
// nothing now, which is no failure of the log.
Sent send_line(EventLog& log, const std::string& line, std::string& why) {
    // MSG_NOSIGNAL makes a broken connection an error here instead of a SIGPIPE.
    ssize_t n = send(log.fd, line.data(), line.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == ECONNREFUSED || errno == ENOTCONN)) {
        // If this fails, n stays negative and errno is now the reconnect's, which is what the
        // tests below judge and why reports.
        const int fd = connect_syslog(log.target);
        if (fd >= 0) {
            close(log.fd);
            log.fd = fd;
            n = send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        }
    }
    if (n == static_cast<ssize_t>(line.size())) return Sent::YES;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) return Sent::QUEUE_FULL;
    why = n < 0 ? error_text(errno) : "sent only in part";
    return Sent::FAILED;
}

// A line to the system log; the lines a full queue dropped are counted, and
// the next line that goes is preceded by one that says how many.
bool send_whole(EventLog& log, const std::string& text, std::string& why) {
    // After three dropped lines, "lost 3 lines: ..." must go first. If the queue is still full,
    // the new text is dropped as well and the count becomes 4, yet the result is true because the
    // log has not failed.
    if (log.lost > 0) {
        const std::string lost = "lost " + std::to_string(log.lost) + (log.lost == 1 ? " line" : " lines") +
                                 ": the system log's queue was full";
        const Sent sent = send_line(log, syslog_line(log, lost), why);
        if (sent == Sent::FAILED) return false;
        if (sent == Sent::QUEUE_FULL) {
            ++log.lost;
            return true;
        }
        // Cleared once the count has gone out; if the text itself then meets a full queue,
        // counting starts again at 1.
        log.lost = 0;
    }
    const Sent sent = send_line(log, syslog_line(log, text), why);
    if (sent == Sent::QUEUE_FULL) ++log.lost;
    return sent != Sent::FAILED;
}

// The setting as a failure line names it.
std::string setting_text(const std::string& value) { return std::string(LOG_SETTING) + "=" + value; }

void give_notice(EventLog& log, const std::string& line) {
    if (log.notice) {
        log.notice(line);
        return;
    }
    std::fprintf(stderr, "korven: %s\n", line.c_str());
    std::fflush(stderr);
}

// The line is taken out before the notice runs, so a notice that leads back here finds nothing
// held and it is not given twice.
void give_held_notice(EventLog& log) {
    if (log.held_notice.empty()) return;
    const std::string line = std::move(log.held_notice);
    log.held_notice.clear();
    give_notice(log, line);
}

// Closing comes first: kind is NONE by the time the notice runs, so a notice that logs something
// returns at once instead of failing again.
void fail(EventLog& log, const std::string& why) {
    log.close_descriptor();
    const std::string line = setting_text(log.setting) + ": cannot be written (" + why + "); going on without the log";
    // Only a registered notice is held back; without one the line goes to standard error even
    // during a hold.
    if (log.holds > 0 && log.notice) {
        log.held_notice = line;
        return;
    }
    give_notice(log, line);
}

// Does nothing when the program start has already opened the log, as open_event_log acts once.
void check_log_setting(const char*) { open_event_log(); }
const settings::Check log_check{LOG_SETTING, check_log_setting};

}  // namespace

// An earlier log is closed before the new one is tried, so a failure leaves no log open.
bool open_log_file(const std::string& path, std::string& why) {
    EventLog& log = event_log();
    log.close_descriptor();
    const int fd = open_for_appending(path, true);
    if (fd < 0) {
        why = "cannot be opened for appending (" + error_text(errno) + ")";
        return false;
    }
    log.fd = fd;
    log.kind = LogKind::FILE;
    log.target = absolute(path);
    log.setting = path;
    // Without it the first event would find a different identity and open the file again.
    keep_identity(log);
    return true;
}

bool open_log_syslog(const std::string& socket_path, std::string& why) {
    EventLog& log = event_log();
    log.close_descriptor();
    const int fd = connect_syslog(socket_path);
    if (fd < 0) {
        why = "the system log does not answer on " + socket_path + " (" + error_text(errno) + ")";
        return false;
    }
    log.fd = fd;
    log.kind = LogKind::SYSLOG;
    log.target = socket_path;
    // The setting's word and not the socket path, so a failure line reads "VEXLOR_LOG=syslog:
    // ...".
    log.setting = LOG_SYSLOG;
    return true;
}

void open_event_log() {
    EventLog& log = event_log();
    if (log.opened) return;
    // Set before anything can fail, so a later call does not try the setting again.
    log.opened = true;
    const auto value = settings::get(LOG_SETTING);
    if (!value) return;
    std::string why;
    // Only the exact word means the system log; a file of that name can be given as "./syslog".
    if (*value == LOG_SYSLOG) {
        if (!open_log_syslog(SYSLOG_SOCKET, why)) settings::unusable_value(LOG_SETTING, *value, why);
        return;
    }
    struct stat st {};
    // A trailing slash is refused even where no such directory exists; without one, only an
    // existing directory is.
    if (value->back() == '/' || (stat(value->c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        settings::bad_value(LOG_SETTING, *value, LOG_ACCEPTS);
    if (!open_log_file(*value, why)) settings::unusable_value(LOG_SETTING, *value, why);
}

// Clears ended, so that log_ending can write once more for the next log. The node number, the
// notice and the holds stay.
void close_event_log() {
    EventLog& log = event_log();
    log.close_descriptor();
    log.ended = false;
    log.ending_reason.clear();
    log.held_notice.clear();
}

bool event_log_open() { return event_log().kind != LogKind::NONE; }

void set_log_node(int node) { event_log().node = node; }

// Converts every byte, so the input must still be CP437: text already in UTF-8 would have its
// bytes from 0x80 up converted a second time.
std::string log_text(const std::string& cp437) {
    std::string out;
    out.reserve(cp437.size());
    for (unsigned char c : cp437) append_utf8(out, cp437_to_unicode(c));
    return out;
}

void log_event(const std::string& text) {
    EventLog& log = event_log();
    if (log.kind == LogKind::NONE) return;
    std::string clean;
    clean.reserve(text.size());
    // Bytes from 0x80 up are parts of UTF-8 characters and pass unchanged. They must be unsigned
    // here: as negative chars they would fall below 0x20 and be converted.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            append_utf8(clean, cp437_to_unicode(c));
        else
            clean += static_cast<char>(c);
    }
    std::string why;
    bool written = false;
    // The path is checked before each line, and a failed check skips the write.
    if (log.kind == LogKind::FILE)
        written = follow_the_path(log, why) && write_whole(log.fd, file_line(log, clean), why);
    else
        written = send_whole(log, clean, why);
    if (!written) fail(log, why);
}

// Standard error comes first, so the text is shown there even if logging it fails.
void say_on_stderr(const std::string& text) {
    std::fprintf(stderr, "korven: %s\n", text.c_str());
    std::fflush(stderr);
    log_event(text);
}

void set_ending_reason(const std::string& why) { event_log().ending_reason = why; }
const std::string& ending_reason() { return event_log().ending_reason; }

void log_ending(int exit_code) {
    EventLog& log = event_log();
    // Before the ended test, so a line still held is given even when the ending was already
    // written.
    give_held_notice(log);
    if (log.ended) return;
    // Set before the write, and also when no log is open, so a second call adds no ending line.
    log.ended = true;
    std::string line = "end: exit code " + std::to_string(exit_code);
    if (!log.ending_reason.empty()) line += ", " + log.ending_reason;
    log_event(line);
}

void set_log_failure_notice(LogFailureNotice notice) { event_log().notice = notice; }

LogNoticeHold::LogNoticeHold() { ++event_log().holds; }

LogNoticeHold::~LogNoticeHold() {
    EventLog& log = event_log();
    // With two nested holds the inner one's end (2 to 1) gives nothing; the outer one's (1 to 0)
    // gives the held line.
    if (--log.holds == 0) give_held_notice(log);
}
