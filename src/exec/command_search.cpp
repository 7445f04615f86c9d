#include "exec/command_search.h"

#include <cstring>
#include <string>

#include "exec/child_env.h"
#include "machine/core/ascii.h"
#include "machine/core/cpu.h"
#include "machine/dos/dos.h"
#include "serial/kit_state.h"

PString comspec_path;
PString comspec_args;

namespace {

constexpr std::size_t DIR_LIMIT = 66;        // the folder part as given
constexpr std::size_t FULL_DIR_LIMIT = 67;   // the full folder, both backslashes
constexpr std::size_t PROGRAM_NAME_LIMIT = 81;
constexpr uint8_t FIND_ATTRIBUTES = dos::ATTR_HIDDEN | dos::ATTR_SYSTEM | dos::ATTR_DIRECTORY;

// Bit 7 is dropped so that the shifted value stays positive, since a negative result means an
// error. The directory attribute 0x10 becomes 0x1000, PATH_ATTR_DIRECTORY.
int16_t attribute_bits(uint8_t attributes) { return static_cast<int16_t>((attributes & 0x7F) << 8); }

// "C:\DIR" or "C:\" to the folder part "\DIR\" or "\".
PString folder_part(const PString& full) {
    // The first two characters are the drive and its colon.
    PString dir = full.substr(2);
    if (dir.empty() || !is_dos_slash(dir.back())) dir += '\\';
    return dir;
}

// Works in stages: drive, split at the last slash, name and extension, full folder, then a look at
// the disk. path is rewritten only on success; an error may leave out partly filled.
int16_t parse(PString& path, uint8_t mode, PathParts& out) {
    std::size_t i = 0;
    while (i < path.size() && is_blank(path[i])) ++i;
    PString rest = path.substr(i);
    int16_t bits = 0;
    uint8_t drive = dos::current_drive();
    if (rest.size() >= 2 && rest[1] == ':') {
        const uint8_t letter = ascii_upper(rest[0]);
        if (letter < 'A' || letter > 'Z') return PATH_ERR_BAD_DRIVE;
        drive = static_cast<uint8_t>(letter - 'A');
        bits |= PATH_DRIVE;
        rest = rest.substr(2);
    }
    out.drive = PString(std::string(1, static_cast<char>('A' + drive)) + ":");
    PString current;
    // Asked even when the path names its own folder, so a drive without a readable current
    // directory fails here.
    if (!dos::current_directory(drive, current)) return PATH_ERR_NO_CURRENT_DIRECTORY;

    // The last slash divides folder from name: "\BBS\DOOR.EXE" gives "\BBS\" and "DOOR.EXE".
    // Without a slash the whole rest is the name.
    std::size_t cut = PString::npos;
    for (std::size_t k = 0; k < rest.size(); ++k)
        if (is_dos_slash(rest[k])) cut = k;
    PString dir_part = cut == PString::npos ? PString() : rest.substr(0, cut + 1);
    PString name_part = cut == PString::npos ? rest : rest.substr(cut + 1);
    if (dir_part.size() > DIR_LIMIT) return PATH_ERR_TOO_LONG;
    // A final "." or ".." is a folder, not a file, so "..\.." becomes the folder "..\..\" with no
    // name. The added characters call for a second length check.
    if (name_part == "." || name_part == "..") {
        dir_part += name_part;
        dir_part += '\\';
        name_part.clear();
        if (dir_part.size() > DIR_LIMIT) return PATH_ERR_TOO_LONG;
    } else if (name_part.size() >= 2 && name_part[0] == '.' && name_part[1] == '.') {
        return PATH_ERR_BAD_NAME;
    }

    std::size_t k = 0;
    out.name.clear();
    out.ext.clear();
    while (k < name_part.size() && name_part[k] != '.') {
        // Characters past the eighth are dropped, yet the scan goes on to the dot:
        // "LONGFILENAME.EXE" gives "LONGFILE" and ".EXE".
        if (out.name.size() < 8) out.name += name_part[k];
        ++k;
    }
    if (k < name_part.size()) {
        out.ext = PString(".");
        // The limit of 4 counts the dot, and a second dot ends the extension: "A.B.C" gives "A"
        // and ".B".
        for (++k; k < name_part.size() && name_part[k] != '.' && out.ext.size() < 4; ++k) out.ext += name_part[k];
    }
    const PString both = out.name + out.ext;
    if (both.contains('?') || both.contains('*')) bits |= PATH_WILDCARDS;
    if (!out.name.empty()) bits |= PATH_NAME;
    if (!out.ext.empty()) bits |= PATH_EXTENSION;

    if (!dir_part.empty()) {
        bits |= PATH_DIRECTORY;
        PString full;
        if (dos::full_directory(out.drive + dir_part, full) != dos::ERR_NONE) return PATH_ERR_NO_DIRECTORY;
        out.dir = folder_part(full);
    } else {
        out.dir = folder_part(current);
    }
    if (out.dir.size() > FULL_DIR_LIMIT) return PATH_ERR_TOO_LONG;

    // A pattern names no single file, so nothing is looked up for it and neither PATH_EXISTS nor
    // attribute bits are set.
    if (!(bits & PATH_WILDCARDS)) {
        if (!both.empty()) {
            dos::SearchRec rec;
            if (dos::find_first(out.drive + out.dir + both, FIND_ATTRIBUTES, rec) == dos::ERR_NONE) {
                // Unless a program is sought, a name that turns out to be a folder moves into dir:
                // "\BBS" ends as the folder "\BBS\" with an empty name, and the name and extension
                // bits are cleared to match.
                if ((rec.attributes & dos::ATTR_DIRECTORY) && !(mode & PATH_FOR_PROGRAM)) {
                    out.dir += rec.name;
                    out.dir += '\\';
                    if (out.dir.size() > FULL_DIR_LIMIT) return PATH_ERR_TOO_LONG;
                    out.name.clear();
                    out.ext.clear();
                    bits = static_cast<int16_t>((bits & ~(PATH_NAME | PATH_EXTENSION)) | PATH_DIRECTORY);
                } else {
                    bits |= PATH_EXISTS;
                }
                bits |= attribute_bits(rec.attributes);
            }
        } else if (out.dir == "\\") {
            // The root has no directory entry to ask about, so its attribute is set by hand.
            bits |= PATH_ATTR_DIRECTORY;
        } else {
            uint8_t attributes = 0;
            // The closing backslash is cut off for the query; the root, which is nothing but that
            // backslash, was handled above.
            if (dos::get_attributes(out.drive + out.dir.substr(0, out.dir.size() - 1), attributes) != dos::ERR_NONE)
                return PATH_ERR_NO_DIRECTORY;
            bits |= attribute_bits(attributes);
        }
    }
    path = out.drive + out.dir + out.name + out.ext;
    return bits;
}

// Appends .COM, .EXE and .BAT in turn; the first that names something other than a folder is taken.
int16_t try_extensions(PString& name) {
    for (const char* ext : {".COM", ".EXE", ".BAT"}) {
        // Leaves room for the four characters of an extension, so a name longer than 77 is never
        // tried.
        if (name.size() + 4 > PROGRAM_NAME_LIMIT) continue;
        const PString candidate = name + ext;
        uint8_t attributes = 0;
        if (dos::get_attributes(candidate, attributes) == dos::ERR_NONE && !(attributes & dos::ATTR_DIRECTORY)) {
            // name changes only on a hit, so after a miss the caller still has it without an
            // extension.
            name = candidate;
            return std::strcmp(ext, ".BAT") == 0 ? COMMAND_BATCH : COMMAND_PROGRAM;
        }
    }
    return COMMAND_NOT_FOUND;
}

int16_t kind_of_extension(const PString& ext) { return ext == ".BAT" ? COMMAND_BATCH : COMMAND_PROGRAM; }

// name (a full path from parse_path) with its extension of ext.size() characters upper-cased.
void upper_extension(PString& name, std::size_t ext_size) {
    for (std::size_t i = name.size() - ext_size; i < name.size(); ++i) name[i] = ascii_upper(name[i]);
}

}  // namespace

// strchr also finds the closing zero of the list, so a zero byte has to be ruled out first.
bool is_delimiter(uint8_t c) { return c != 0 && std::strchr(DELIMITERS, c) != nullptr; }
bool is_blank(uint8_t c) { return c == ' ' || c == '\t'; }

int16_t parse_path(PString& path, uint8_t mode, PathParts* parts) {
    // A critical error while the path is looked at is noted and ignored.
    bool critical = false;
    // Interrupt 24h is DOS's critical error handler. parse has many returns, so it is wrapped
    // here, where one path puts the old vector back before the handler, which refers to a local
    // variable, is unregistered.
    const FarPtr previous = get_vector(0x24);
    const FarPtr mine = register_handler([&critical](Regs& r) {
        critical = true;
        r.set_al(dos::CRITICAL_IGNORE);
    });
    set_vector(0x24, mine);
    PathParts local;
    int16_t result = parse(path, mode, parts ? *parts : local);
    set_vector(0x24, previous);
    unregister_handler(mine);
    // A critical error overrides even a result that looks good, because the answer to it was
    // "ignore".
    if (critical) result = PATH_ERR_CRITICAL;
    if (result < 0) path.clear();
    return result;
}

int16_t find_command(PString& name) {
    // An empty name stands for the command processor itself; name stays empty and the caller takes
    // comspec_path.
    if (name.empty()) return comspec_path.empty() ? PATH_ERR_NO_COMMAND_PROCESSOR : COMMAND_PROCESSOR;
    PathParts parts;
    const int16_t r = parse_path(name, PATH_FOR_PROGRAM, &parts);
    if (r < 0) return r;
    if ((r & PATH_WILDCARDS) || parts.name.empty()) return PATH_ERR_BAD_NAME;
    int16_t kind = COMMAND_NOT_FOUND;
    if (r & PATH_EXTENSION) {
        // Upper case is needed because kind_of_extension compares exactly with ".BAT". Whatever
        // else the extension is, it counts as a program.
        upper_extension(name, parts.ext.size());
        upper_extension(parts.ext, parts.ext.size());
        if (r & PATH_EXISTS) kind = kind_of_extension(parts.ext);
    } else {
        kind = try_extensions(name);
    }
    // A name given with a drive or folder is looked for only there; PATH serves bare names.
    if (kind != COMMAND_NOT_FOUND || (r & (PATH_DRIVE | PATH_DIRECTORY))) return kind;
    const PString path = env_get("PATH");
    std::size_t start = 0;
    // At the last entry end is path.size(), so start becomes one more and the loop stops. Empty
    // entries, as in "C:\DOS;;D:\UTIL", are skipped.
    while (start <= path.size()) {
        std::size_t end = path.find(';', start);
        if (end == PString::npos) end = path.size();
        PString candidate = path.substr(start, end - start);
        start = end + 1;
        if (candidate.empty()) continue;
        if (!is_dos_slash(candidate.back())) candidate += '\\';
        candidate += parts.name;
        candidate += parts.ext;
        PathParts found;
        const int16_t c = parse_path(candidate, PATH_FOR_PROGRAM, &found);
        // A PATH entry that cannot be parsed, for example a missing folder, does not end the
        // search.
        if (c < 0) continue;
        const int16_t k = parts.ext.empty() ? try_extensions(candidate)
                                            : ((c & PATH_EXISTS) ? kind_of_extension(parts.ext) : COMMAND_NOT_FOUND);
        if (k != COMMAND_NOT_FOUND) {
            name = candidate;
            return k;
        }
    }
    return COMMAND_NOT_FOUND;
}

void find_command_processor() {
    // A found processor is kept; after a failed search the path is empty, so the next call
    // searches again.
    if (!comspec_path.empty()) return;
    comspec_path = env_get("COMSPEC");
    comspec_args.clear();
    int16_t kind = COMMAND_NOT_FOUND;
    const bool given = !comspec_path.empty();
    if (given) {
        std::size_t i = 0;
        while (i < comspec_path.size() && is_blank(comspec_path[i])) ++i;
        comspec_path = comspec_path.substr(i);
        // The first delimiter splits path from arguments: "C:\DOS\COMMAND.COM /E:512" leaves the
        // path before the blank and "/E:512 " as arguments. Only blanks are stripped, so
        // "COMMAND.COM/P" keeps its slash in "/P ".
        for (std::size_t k = 0; k < comspec_path.size(); ++k) {
            if (!is_delimiter(comspec_path[k])) continue;
            PString args = comspec_path.substr(k, 128);
            comspec_path = comspec_path.substr(0, k);
            std::size_t b = 0;
            while (b < args.size() && is_blank(args[b])) ++b;
            comspec_args = args.substr(b);
            if (!comspec_args.empty()) comspec_args += ' ';
            break;
        }
        kind = find_command(comspec_path);
    }
    // Not found, or not even looked for (a missing drive or folder): COMMAND.COM along PATH.
    if (!given || kind <= COMMAND_NOT_FOUND) {
        comspec_path = PString("COMMAND.COM");
        comspec_args.clear();
        // find_command can leave the bare name in place on a miss, so it is cleared here; an empty
        // path is what tells callers there is no processor.
        if (find_command(comspec_path) <= COMMAND_NOT_FOUND) comspec_path.clear();
    }
}

void reset_command_processor() {
    comspec_path.clear();
    comspec_args.clear();
}

namespace {
const KitReset command_processor_reset{reset_command_processor};
}  // namespace
