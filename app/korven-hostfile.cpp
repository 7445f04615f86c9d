// korven-hostfile: writes and shows the host's files (drop file, host
// configuration, PROTOCOL.CFG, NODE.CFG, CONFER.CFG, BBS.DAT) as
// "field = value" text.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "hostfile/record_text.h"

namespace {

// Edits and prints fixed-layout binary files through one in-memory HostFileText, which pairs a
// kind with the raw bytes. main settles the kind first, since the record_text functions take the
// field layout from it, then picks the command by name and exact argument count. Data goes from
// load or an empty buffer through apply_description to save, or from load to show_fields or
// diff_fields and standard output. Exit status 2 means an error or wrong usage, and 1 is kept for
// a diff that found differences.
const char* const USAGE =
    "usage: korven-hostfile write KIND FILE < description   build FILE from the fields given (others zero)\n"
    "       korven-hostfile set KIND FILE < description     change the fields given in an existing FILE\n"
    "       korven-hostfile show KIND FILE                  print every named field\n"
    "       korven-hostfile diff KIND OLD NEW               print the fields that differ (exit 1 if any)\n"
    "       korven-hostfile fields KIND                     list the field names\n"
    "KIND: caller (drop file MVRDOOR.DAn), host (configuration MORVANE.CFn), protocol (PROTOCOL.CFG),\n"
    "      node (NODE.CFG, fields node.N.text_0, node.N.status, ...; N from 0),\n"
    "      conference (CONFER.CFG, fields conference.N.conference_name; N from 1), bbs (BBS.DAT)\n"
    "A description has one \"field = value\" a line; strings may be quoted and hold \\xNN escapes,\n"
    "flags are yes/no/1/0, lines starting with # are comments; \"records = N\" sets the number of\n"
    "records of NODE.CFG or CONFER.CFG.\n";

// A file shorter than one record is no file of the kind (an error). The drop
// file and the configuration are one record each: a longer one may be
// another kind's (a warning); the other kinds may hold more records.
bool size_fits(const std::string& path, const std::string& kind, const HostFileText& file) {
    const std::size_t size = record_size(file.kind), have = file.bytes.size();
    // An empty file also ends here: load accepts it with zero bytes.
    if (have < size) {
        std::cerr << "korven-hostfile: " << path << " is " << have << " bytes long, shorter than one " << kind
                  << " record (" << size << " bytes): not a file of that kind\n";
        return false;
    }
    const bool one_record = file.kind == HostFileKind::CALLER || file.kind == HostFileKind::HOST;
    if (have > size && one_record)
        std::cerr << "korven-hostfile: warning: " << path << " is " << have << " bytes long, a " << kind
                  << " record " << size << ": a file of another kind? Its first " << size << " bytes are shown\n";
    return true;
}

// Returns the exit status so that main can report and leave in one statement.
int fail(const std::string& message) {
    std::cerr << "korven-hostfile: " << message << "\n";
    return 2;
}

// Replaces the bytes but leaves file.kind alone, so the kind must be set separately.
bool load(const std::string& path, HostFileText& file) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool save(const std::string& path, const HostFileText& file) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // After a failed open this write does nothing, and the stream state returned below reports
    // both cases.
    out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    return static_cast<bool>(out);
}

std::string read_stdin() {
    std::ostringstream ss;
    // Reads to end of input; with no input the result is an empty string.
    ss << std::cin.rdbuf();
    return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << USAGE;
        return 2;
    }
    std::string command = argv[1];
    HostFileText file;
    if (!parse_host_file_kind(argv[2], file.kind)) return fail(std::string("unknown kind '") + argv[2] + "'\n" + USAGE);

    if (command == "fields" && argc == 3) {
        for (auto& name : field_names(file.kind)) std::cout << name << "\n";
        return 0;
    }
    if ((command == "write" || command == "set") && argc == 4) {
        std::string path = argv[3];
        // Only "set" starts from the file's present bytes; "write" goes on with the empty buffer.
        if (command == "set" && !load(path, file)) return fail("cannot read " + path);
        std::string error;
        // The description is applied before save opens the file, because opening truncates it: a
        // rejected description leaves the old file as it was.
        if (!apply_description(file, read_stdin(), error)) return fail(error);
        if (!save(path, file)) return fail("cannot write " + path);
        return 0;
    }
    if (command == "show" && argc == 4) {
        if (!load(argv[3], file)) return fail(std::string("cannot read ") + argv[3]);
        if (!size_fits(argv[3], argv[2], file)) return 2;
        std::cout << show_fields(file);
        return 0;
    }
    if (command == "diff" && argc == 5) {
        // Takes the kind already parsed, so both files are read by the same layout.
        HostFileText newer{file.kind, {}};
        if (!load(argv[3], file)) return fail(std::string("cannot read ") + argv[3]);
        if (!load(argv[4], newer)) return fail(std::string("cannot read ") + argv[4]);
        std::string d = diff_fields(file, newer);
        std::cout << d;
        return d.empty() ? 0 : 1;
    }
    // Reached by an unknown command or a wrong argument count, such as "show" without FILE.
    std::cerr << USAGE;
    return 2;
}
