/*
 * Maps DOS drive letters to host folders and translates paths both ways. Each letter's root is
 * kept in DosState::drives, filled from settings and changed by set_drive and folder_for_program;
 * an empty root means that the letter is unassigned. host_path walks a DOS path one component at a
 * time from a root or the host's working folder, after check_drive_ready has given the program's
 * critical error handler its say. dos_path_for_host and dos_form_on_drive go the other way by
 * cutting the root off. The prefix tests rely on roots having been through normalise_folder.
 */
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "machine/core/ascii.h"
#include "machine/core/cpu.h"
#include "machine/core/settings.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_internal.h"

namespace dos {

namespace {

// Counted from 0 for A:. It is a constant, so a path without a letter is on this drive, and only
// this drive follows the host's working folder.
constexpr int CURRENT_DRIVE = 2;  // C:

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The buffer doubles while the path does not fit; any other failure, such as a deleted working
// folder, gives "/".
std::string host_cwd() {
    std::vector<char> buf(4096);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

// Makes a relative folder absolute and drops trailing slashes, but keeps "/" itself. Empty stays
// empty, since that marks an unassigned drive.
std::string normalise_folder(std::string dir) {
    if (dir.empty()) return dir;
    if (dir[0] != '/') dir = host_cwd() + "/" + dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// The parent of "/a" is "/", and "/" is its own parent.
std::string parent_of(const std::string& dir) {
    auto slash = dir.rfind('/');
    if (slash == 0 || slash == std::string::npos) return "/";
    return dir.substr(0, slash);
}

// The host entry of dir whose name equals name regardless of case (the
// lowest in byte order when several do), or "" when none.
std::string find_ignoring_case(const std::string& dir, const std::string& name, bool& dir_readable) {
    DIR* d = opendir(dir.c_str());
    dir_readable = d != nullptr;
    if (!d) return {};
    std::string best;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        // readdir has no fixed order, so keeping the lowest name makes the choice the same on each
        // call when both "Readme" and "README" exist.
        if (ascii_equal_ignoring_case(n, name) && (best.empty() || n < best)) best = n;
    }
    closedir(d);
    return best;
}

bool is_directory(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_device_name(const std::string& component, const char* device) {
    // Only the part before the first dot counts, so "NUL.TXT" is the device as well.
    std::string base = component.substr(0, component.find('.'));
    return ascii_equal_ignoring_case(base, device);
}

// The host folder VEXLOR_DRIVE_x names for drive i (0 = A:), "" when unset.
std::string drive_setting(int i) {
    std::string name = "VEXLOR_DRIVE_";
    name += static_cast<char>('A' + i);
    auto v = settings::get(name.c_str());
    if (!v) return {};
    if (!is_directory(*v)) settings::bad_value(name.c_str(), *v, "the path of an existing host folder");
    return normalise_folder(*v);
}

// Runs drive_setting for its check of each value; the folders themselves are dropped here and read
// again by the constructor.
const settings::Check drives_check{"VEXLOR_DRIVE_A..Z", [](const char*) {
    for (int i = 0; i < 26; ++i) (void)drive_setting(i);
}};

}  // namespace

DosState::DosState(Machine&) {
    for (int i = 0; i < 26; ++i) drives[i] = drive_setting(i);
    // C: has a root from the start: the whole host tree, unless a setting names a folder.
    if (drives[CURRENT_DRIVE].empty()) drives[CURRENT_DRIVE] = "/";
    for (int h = 0; h < FIRST_FILE_HANDLE; ++h) {
        HandleEntry& e = files[h];
        e.used = true;
        e.references = 1;
        e.device = true;
        // The first three handles share the program's own standard descriptors; the other device
        // handles have no host descriptor.
        e.fd = h < 3 ? h : -1;
        e.access = h == 0 ? ACCESS_READ : h < 3 ? ACCESS_WRITE : ACCESS_READ_WRITE;
    }
}

DosState::~DosState() {
    // Descriptors 0 to 2 belong to the whole process and stay open.
    for (HandleEntry& e : files)
        if (e.used && e.fd > 2) ::close(e.fd);
}

DosState& dos_state() { return machine_part<DosState>(); }

// rest keeps its leading separator, which is how host_path tells "C:\FOO" from "C:FOO". With
// something other than a letter before the colon the result is false, and drive and rest are left
// unset.
bool split_drive(const std::string& path, int& drive, std::string& rest) {
    if (path.size() >= 2 && path[1] == ':') {
        const char c = ascii_upper(path[0]);
        if (c < 'A' || c > 'Z') return false;
        drive = c - 'A';
        rest = path.substr(2);
    } else {
        drive = CURRENT_DRIVE;
        rest = path;
    }
    return true;
}

// An empty host_dir unassigns the letter, as normalise_folder passes it through.
void set_drive(char letter, const std::string& host_dir) {
    letter = ascii_upper(letter);
    if (letter < 'A' || letter > 'Z') return;
    dos_state().drives[letter - 'A'] = normalise_folder(host_dir);
}

std::string drive_root(char letter) {
    letter = ascii_upper(letter);
    if (letter < 'A' || letter > 'Z') return {};
    return dos_state().drives[letter - 'A'];
}

// On success the path need not exist: a missing last component is accepted, so that a file can be
// created under it. Missing folders before it are an error. Callers that need an existing file or
// folder have to check for themselves.
bool host_path(const PString& dos_path, std::string& host, uint16_t& error) {
    error = ERR_NONE;
    int drive;
    std::string rest;
    if (!split_drive(dos_path.str(), drive, rest)) {
        error = ERR_INVALID_DRIVE;
        return false;
    }
    if (is_machine_drive(drive)) {
        error = ERR_ACCESS_DENIED;   // the machine's drive has no host files
        return false;
    }
    const std::string& root = dos_state().drives[drive];
    if (root.empty()) {
        error = ERR_INVALID_DRIVE;
        return false;
    }
    if ((error = check_drive_ready(drive)) != ERR_NONE) return false;
    std::vector<std::string> parts;
    {
        std::string cur;
        for (char c : rest) {
            // Empty components are dropped, so "A\\B" with a doubled separator equals "A\B".
            if (is_separator(c)) {
                if (!cur.empty()) parts.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        if (!cur.empty()) parts.push_back(cur);
    }
    // The device is recognised in whatever folder it is named, before the folders are looked at,
    // so "C:\NONE\NUL" works too.
    if (!parts.empty() && is_device_name(parts.back(), "NUL")) {
        host = "/dev/null";
        return true;
    }
    const bool absolute = !rest.empty() && is_separator(rest[0]);
    // floor is where ".." stops. From a drive's root that is the root itself, so "D:\..\.." stays
    // at D:'s root. A relative path on the current drive starts in the working folder, which may
    // lie outside C:'s root, and can climb to "/".
    const std::string floor = absolute || drive != CURRENT_DRIVE ? root : std::string("/");
    std::string cur = absolute || drive != CURRENT_DRIVE ? root : host_cwd();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        const bool last = i + 1 == parts.size();
        if (p == ".") continue;
        if (p == "..") {
            if (cur != floor) cur = parent_of(cur);
            continue;
        }
        std::string exact = join(cur, p);
        struct stat st;
        // The exact spelling is tried first, so it wins over names that differ in case, and the
        // folder is read only when it fails.
        if (stat(exact.c_str(), &st) == 0) {
            if (!last && !S_ISDIR(st.st_mode)) {
                error = ERR_PATH_NOT_FOUND;
                return false;
            }
            cur = exact;
            continue;
        }
        bool readable = false;
        std::string found = find_ignoring_case(cur, p, readable);
        if (!readable) {
            error = ERR_PATH_NOT_FOUND;
            return false;
        }
        if (found.empty()) {
            if (!last) {
                error = ERR_PATH_NOT_FOUND;
                return false;
            }
            cur = exact;   // a new file keeps the name as given
            continue;
        }
        cur = join(cur, found);
        if (!last && !is_directory(cur)) {
            error = ERR_PATH_NOT_FOUND;
            return false;
        }
    }
    host = cur;
    return true;
}

// With C: at "/" and D: at "/srv/games", "/srv/games/a/b" is inside both; D:'s root is longer, so
// the result is "D:\a\b". False when no root holds the path or the DOS form is too long for a
// PString.
bool dos_path_for_host(const std::string& host, PString& dos_path) {
    const auto& drives = dos_state().drives;
    int best = -1;
    std::size_t best_len = 0;
    for (int i = 0; i < 26; ++i) {
        const std::string& r = drives[i];
        if (r.empty()) continue;
        // The character after the root must be a slash, or "/srv/games2" would pass as inside
        // "/srv/games".
        bool inside = r == "/" ? !host.empty() && host[0] == '/'
                               : host == r || (host.compare(0, r.size(), r) == 0 && host.size() > r.size() && host[r.size()] == '/');
        // The longest root holds it; C: wins a tie.
        if (inside && (best < 0 || r.size() > best_len || (r.size() == best_len && i == CURRENT_DRIVE))) {
            best = i;
            best_len = r.size();
        }
    }
    if (best < 0) return false;
    // Cuts the root and the slash after it. When host is the root itself there is no slash, and
    // the min keeps substr from starting beyond the end, which would throw.
    std::string rel = host.substr(drives[best] == "/" ? 1 : std::min(host.size(), best_len + 1));
    std::replace(rel.begin(), rel.end(), '/', '\\');
    std::string out;
    out += static_cast<char>('A' + best);
    out += ":\\";
    out += rel;
    if (out.size() > PString::max_size) return false;
    dos_path = PString(out);
    return true;
}

namespace {

constexpr int FIRST_OWN_DRIVE = 'H' - 'A';

// A file name after path fits the DOS limit.
bool leaves_room_for_a_name(const std::string& path) {
    const bool closed = !path.empty() && is_separator(path.back());
    // The room includes a separator, so a path that already ends in one needs a character less.
    return path.size() + FILE_NAME_ROOM - (closed ? 1 : 0) <= PATH_MAX_CHARS;
}

// The host folder a value names, "" when it names none: as a DOS path (as
// the program would take it), else as a host path.
std::string host_folder_of(const std::string& value) {
    std::string folder;
    uint16_t error = 0;
    // The length is checked first, so that a value too long for a PString is not tried as a DOS
    // path.
    if (value.size() <= PString::max_size && host_path(PString(value), folder, error) && is_directory(folder))
        return normalise_folder(folder);
    folder = value;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    folder = normalise_folder(folder);
    return is_directory(folder) ? folder : std::string();
}

}  // namespace

// Shortens a folder whose path would leave the program no room for a file name. It tries the
// folder's ordinary DOS form first, then a drive letter of its own. The value comes back unchanged
// when it fits, names no folder, or no letter is free.
std::string folder_for_program(const std::string& value) {
    if (leaves_room_for_a_name(value)) return value;
    const std::string folder = host_folder_of(value);
    if (folder.empty()) return value;
    PString dos_form;
    if (dos_path_for_host(folder, dos_form) && leaves_room_for_a_name(dos_form.str())) return dos_form.str();
    auto& drives = dos_state().drives;
    int letter = -1;
    // A letter that already has this folder is looked for before a free one is taken, so repeated
    // calls do not use up the letters.
    for (int i = FIRST_OWN_DRIVE; i < MACHINE_DRIVE && letter < 0; ++i)
        if (drives[i] == folder) letter = i;
    for (int i = FIRST_OWN_DRIVE; i < MACHINE_DRIVE && letter < 0; ++i)
        if (drives[i].empty()) {
            drives[i] = folder;
            letter = i;
        }
    if (letter < 0) return value;
    return std::string(1, static_cast<char>('A' + letter)) + ":\\";
}

bool on_folders_own_drive(const PString& dos_name) {
    if (dos_name.size() < 2 || dos_name[1] != ':') return false;
    const int drive = std::toupper(dos_name[0]) - 'A';
    return drive >= FIRST_OWN_DRIVE && drive < MACHINE_DRIVE && !dos_state().drives[drive].empty();
}

PString current_directory() {
    PString p;
    if (dos_path_for_host(host_cwd(), p)) return p;
    return PString("C:\\");
}

namespace {

// The DOS form of a host folder on the drive: "X:\" and the rest below its root.
bool dos_form_on_drive(int drive, const std::string& host, PString& dos_path) {
    const std::string& root = dos_state().drives[drive];
    std::string rel;
    if (root == "/") {
        if (host.empty() || host[0] != '/') return false;
        rel = host.substr(1);
    } else if (host == root) {
        rel.clear();
    } else if (host.compare(0, root.size(), root) == 0 && host.size() > root.size() && host[root.size()] == '/') {
        rel = host.substr(root.size() + 1);
    } else {
        return false;
    }
    std::replace(rel.begin(), rel.end(), '/', '\\');
    std::string out(1, static_cast<char>('A' + drive));
    out += ":\\";
    out += rel;
    if (out.size() > PString::max_size) return false;
    dos_path = PString(out);
    return true;
}

}  // namespace

uint8_t current_drive() { return CURRENT_DRIVE; }

bool current_directory(uint8_t drive, PString& dir) {
    if (drive >= 26) return false;
    if (is_machine_drive(drive)) {
        dir = PString("Z:\\");
        return true;
    }
    if (dos_state().drives[drive].empty()) return false;
    // The other drives have no current folder of their own and report their root. The current
    // drive does so too when the working folder lies outside its root.
    if (drive != CURRENT_DRIVE || !dos_form_on_drive(drive, host_cwd(), dir)) {
        dir = PString(std::string(1, static_cast<char>('A' + drive)) + ":\\");
    }
    return true;
}

uint16_t full_directory(const PString& dir, PString& full) {
    int drive;
    std::string rest;
    if (!split_drive(dir.str(), drive, rest)) return ERR_INVALID_DRIVE;
    if (is_machine_drive(drive)) {
        // Only separators may follow the letter, as the machine's drive has no subfolders.
        for (char c : rest)
            if (c != '\\' && c != '/') return ERR_PATH_NOT_FOUND;
        full = PString("Z:\\");
        return ERR_NONE;
    }
    std::string host;
    uint16_t err;
    // Apart from an invalid drive, each failure becomes "path not found", including one from
    // check_drive_ready.
    if (!host_path(dir, host, err)) return err == ERR_INVALID_DRIVE ? err : static_cast<uint16_t>(ERR_PATH_NOT_FOUND);
    // host_path also accepts files and a missing last component, so the folder test is needed
    // here.
    if (!is_directory(host) || !dos_form_on_drive(drive, host, full)) return ERR_PATH_NOT_FOUND;
    return ERR_NONE;
}

// A host folder assigned to the letter takes the machine's drive away, and with it the built-in
// command processor.
bool is_machine_drive(int drive) { return drive == MACHINE_DRIVE && dos_state().drives[MACHINE_DRIVE].empty(); }

// Changes only slashes and ASCII case; "." and ".." stay as they are. "z:/command.com" becomes
// "Z:\COMMAND.COM".
std::string canonical_path(std::string_view path) {
    std::string s;
    for (char c : path) s += c == '/' ? '\\' : ascii_upper(c);
    return s;
}

bool is_command_processor(const PString& path) {
    const std::string p = canonical_path(path.view());
    return is_machine_drive(MACHINE_DRIVE) && (p == "Z:\\COMMAND.COM" || p == "Z:COMMAND.COM");
}

// Looks at the root again before each call of the handler, so a folder that has come back ends the
// loop without an error. drive must be 0 to 25, as it indexes drives directly.
uint16_t check_drive_ready(int drive) {
    for (int attempt = 0;; ++attempt) {
        if (is_directory(dos_state().drives[drive])) return ERR_NONE;
        Regs r;
        // The low byte is the drive, so D: gives 3803h. The handler leaves its answer in AL, which
        // is read back from r.
        r.ax = static_cast<uint16_t>(0x3800 | drive);   // read in the DOS area; fail, retry and ignore allowed
        r.di = 0x0002;                                  // drive not ready
        intr(0x24, r);
        // A handler that keeps asking to retry is given a few more looks, not forever.
        if (r.al() == CRITICAL_RETRY && attempt < 16) continue;
        return r.al() == CRITICAL_FAIL ? static_cast<uint16_t>(ERR_FAILED_ON_CRITICAL) : static_cast<uint16_t>(ERR_DRIVE_NOT_READY);
    }
}

void set_drive_remote(char letter, bool remote) {
    letter = ascii_upper(letter);
    if (letter < 'A' || letter > 'Z') return;
    // 1 and -1 are fixed answers; 0 leaves is_remote_drive to ask the host's file system.
    dos_state().remote[letter - 'A'] = remote ? 1 : -1;
}

bool is_remote_drive(uint8_t drive) {
    // Drives count from 1 for A: here, while current_directory counts from 0.
    if (drive < 1 || drive > 26) return false;
    DosState& st = dos_state();
    const std::string& root = st.drives[drive - 1];
    if (root.empty()) return false;
    if (st.remote[drive - 1] != 0) return st.remote[drive - 1] > 0;
    struct statfs fs;
    if (statfs(root.c_str(), &fs) != 0) return false;
    // The cast makes values with the top bit set, such as 0xFF534D42, match where f_type is a
    // signed 32-bit type.
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x6969:          // NFS
        case 0x517B:          // SMB
        case 0xFE534D42:      // SMB2
        case 0xFF534D42:      // CIFS
        case 0x65735546:      // FUSE
        case 0x73757245:      // Coda
        case 0x5346414F:      // AFS
        case 0x01021997:      // 9P
        case 0x00C36400:      // Ceph
            return true;
        default:
            return false;
    }
}

// Several host errors share one DOS code: a used-up quota and a file grown too large both read as
// a full disk. An errno not listed becomes "access denied", so the result is an error code even
// for e = 0.
uint16_t error_from_errno(int e) {
    switch (e) {
        case ENOENT: return ERR_FILE_NOT_FOUND;
        case ENOTDIR: return ERR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE: return ERR_TOO_MANY_OPEN;
        case EBADF: return ERR_INVALID_HANDLE;
        case EEXIST: return ERR_FILE_EXISTS;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return ERR_DISK_FULL;
        case EXDEV: return ERR_NOT_SAME_DEVICE;
        case EAGAIN:
        case EACCES:
            return ERR_ACCESS_DENIED;
        default: return ERR_ACCESS_DENIED;
    }
}

}  // namespace dos
