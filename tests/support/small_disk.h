// A full disk for a test: a small tmpfs mounted on a folder, in a child
// process with a mount namespace of its own (and a user namespace when not
// root), so that nothing outside the child sees it; or another file system
// that may be mounted so (ramfs: one that cannot allocate space ahead), or
// only mounts of its own to change.
// Where no file system can be mounted (no namespaces for this user), the test
// is skipped and says why.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

struct SmallDiskRun {
    bool mounted = false;
    std::string text;   // what failed in the child, or why nothing could be mounted
};

namespace small_disk_detail {

inline bool write_file(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// In the child: a mount namespace of its own and the file system on dir
// (none when type is null); "" or why not.
inline std::string mount_in_child(const std::string& dir, const char* type, const std::string& options) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
        // Root in the new namespace is this user outside it, so the test's files stay usable.
        write_file("/proc/self/setgroups", "deny");
        if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "no user mapping";
    } else if (unshare(CLONE_NEWNS) != 0) {
        return std::string("unshare: ") + std::strerror(errno);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    if (type && mount(type, dir.c_str(), type, 0, options.empty() ? nullptr : options.c_str()) != 0)
        return std::string("mount ") + type + ": " + std::strerror(errno);
    return {};
}

}  // namespace small_disk_detail

// Runs check (which returns what failed, "" for nothing) in a child process
// with a file system of the type mounted on dir, an existing empty folder.
inline SmallDiskRun on_file_system(const std::string& dir, const char* type, const std::string& options,
                                   const std::function<std::string()>& check) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return {false, "pipe"};
    const pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return {true, "fork failed"};
    }
    if (pid == 0) {
        close(report[0]);
        const std::string why = small_disk_detail::mount_in_child(dir, type, options);
        const std::string text = why.empty() ? "M" + check() : "N" + why;
        ssize_t ignored = write(report[1], text.data(), text.size());
        (void)ignored;
        _exit(0);
    }
    close(report[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    close(report[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got.empty()) return {true, "the child ended without a report"};
    return {got[0] == 'M', got.substr(1)};
}

// The same with no file system mounted: check may change the mounts it sees
// (bind a file over another) without anything outside seeing it.
inline SmallDiskRun with_mounts_of_its_own(const std::function<std::string()>& check) {
    return on_file_system("", nullptr, "", check);
}

// The same with a tmpfs of bytes.
inline SmallDiskRun on_small_disk(const std::string& dir, std::size_t bytes, const std::function<std::string()>& check) {
    return on_file_system(dir, "tmpfs", "size=" + std::to_string(bytes), check);
}

// Skips the test when nothing could be mounted; else expects no failure.
#define EXPECT_ON_SMALL_DISK(run_)                                                                        \
    do {                                                                                                  \
        const SmallDiskRun r_ = (run_);                                                                   \
        if (!r_.mounted)                                                                                  \
            GTEST_SKIP() << "a file system of its own cannot be mounted here (" << r_.text                \
                         << "): the case is not tried";                                                   \
        EXPECT_EQ(r_.text, "");                                                                           \
    } while (0)
