/*
 * Runs DOS file searches over host folders. find_first splits the pattern into folder and name,
 * resolves the folder and fills a SearchRec; find_next carries on from the same record. Both go
 * through search, which for a host folder reads and sorts the names anew on each call and resumes
 * at rec.index, so the record holds the search's state and no host directory stays open between
 * calls.
 */
#include <algorithm>
#include <ctime>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/dos/dos_internal.h"
#include "machine/dos/dos_wildcard.h"

namespace dos {

namespace {

std::vector<std::string> sorted_entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    // readdir promises no order; rec.index is a position in this sorted list.
    std::sort(names.begin(), names.end());
    return names;
}

uint32_t packed_local_time(time_t t) {
    tm lt{};
    localtime_r(&t, &lt);
    return pack_time(static_cast<uint16_t>(lt.tm_year + 1900), static_cast<uint8_t>(lt.tm_mon + 1),
                     static_cast<uint8_t>(lt.tm_mday), static_cast<uint8_t>(lt.tm_hour),
                     static_cast<uint8_t>(lt.tm_min), static_cast<uint8_t>(lt.tm_sec));
}

// The machine's drive Z: holds its command processor alone.
uint16_t search_machine_drive(SearchRec& rec) {
    // With a single file, index 0 means not yet delivered and 1 means done.
    if (rec.index > 0 || !dos_wildcard_match(rec.pattern, "COMMAND.COM")) return ERR_NO_MORE_FILES;
    rec.attributes = COMMAND_PROCESSOR_ATTRIBUTES;
    rec.time = pack_time(1994, 5, 31, 6, 22, 0);
    rec.size = 0;
    rec.name = PString("COMMAND.COM");
    ++rec.index;
    return ERR_NONE;
}

// Steps through the folder from rec.index to the next entry that matches.
uint16_t search(SearchRec& rec) {
    // Only the volume label wanted: this machine's drives have none.
    if (rec.wanted == ATTR_VOLUME) return ERR_NO_MORE_FILES;
    if (rec.machine_drive) return search_machine_drive(rec);
    const uint8_t special = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;
    std::vector<std::string> names = sorted_entries(rec.dir);
    for (; rec.index < names.size(); ++rec.index) {
        const std::string& n = names[rec.index];
        if (!dos_wildcard_match(rec.pattern, n)) continue;
        std::string full = rec.dir == "/" ? "/" + n : rec.dir + "/" + n;
        struct stat st;
        // Entries that cannot be examined, such as a dangling link, are passed over.
        if (stat(full.c_str(), &st) != 0) continue;
        uint8_t a = attributes_from_host(n, st.st_mode);
        // Hidden, system and directory entries need their bit in wanted; other attributes never
        // exclude an entry. A hidden folder searched for with the directory bit alone still has
        // the hidden bit left over and is skipped.
        if ((a & special) & ~rec.wanted) continue;
        rec.attributes = a;
        rec.time = packed_local_time(st.st_mtime);
        rec.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint32_t>(st.st_size);
        rec.name = PString(n);
        // The index is moved past the match before returning, or find_next would deliver it again.
        ++rec.index;
        return ERR_NONE;
    }
    return ERR_NO_MORE_FILES;
}

}  // namespace

uint16_t find_first(const PString& pattern, uint8_t attributes, SearchRec& rec) {
    std::string p = pattern.str();
    // "C:\DOS\*.TXT" splits into "C:\DOS\" and "*.TXT", and "C:*.TXT" into "C:" and "*.TXT".
    std::size_t cut = p.find_last_of("\\/");
    std::string dir_part, name_part;
    if (cut != std::string::npos) {
        dir_part = p.substr(0, cut + 1);
        name_part = p.substr(cut + 1);
    } else if (p.size() >= 2 && p[1] == ':') {
        dir_part = p.substr(0, 2);
        name_part = p.substr(2);
    } else {
        name_part = p;
    }
    int drive;
    std::string rest;
    if (split_drive(dir_part, drive, rest) && is_machine_drive(drive)) {
        // The machine's drive has a root and no folders below it.
        if (rest.find_first_not_of("\\/") != std::string::npos) return ERR_PATH_NOT_FOUND;
        rec = SearchRec{};
        rec.machine_drive = true;
        // dir must not be empty, because find_next takes that as no search begun.
        rec.dir = "Z:";
        rec.pattern = name_part;
        rec.wanted = attributes;
        if (name_part.empty()) return ERR_NO_MORE_FILES;
        return search(rec);
    }
    std::string host;
    uint16_t err;
    // Critical-error and not-ready codes pass through; other mapping failures all become "path not
    // found".
    if (!host_path(PString(dir_part), host, err)) return err == ERR_FAILED_ON_CRITICAL || err == ERR_DRIVE_NOT_READY ? err : static_cast<uint16_t>(ERR_PATH_NOT_FOUND);
    struct stat st;
    if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERR_PATH_NOT_FOUND;
    rec = SearchRec{};
    rec.dir = host;
    rec.pattern = name_part;
    rec.wanted = attributes;
    rec.index = 0;
    if (name_part.empty()) return ERR_NO_MORE_FILES;
    return search(rec);
}

uint16_t find_next(SearchRec& rec) {
    if (rec.dir.empty()) return ERR_NO_MORE_FILES;
    return search(rec);
}

}  // namespace dos
