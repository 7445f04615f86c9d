// The host's files as readable text: every named field of a record as
// "field = value", for the host-file tool. Strings are shown quoted with
// \xNN for control bytes (CP437 letters as UTF-8); numbers in decimal; flags
// as yes/no. Files of several records name their fields "node.3.status" or
// "conference.2.conference_name" (conference n is record n-1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class HostFileKind { CALLER, HOST, PROTOCOL, NODE, CONFERENCE, BBS_COUNTERS };

// "caller"/"drop", "host"/"config", "protocol", "node", "conference"/"confer", "bbs"/"bbsdat".
bool parse_host_file_kind(const std::string& word, HostFileKind& kind);
std::size_t record_size(HostFileKind kind);
bool has_many_records(HostFileKind kind);

// A whole host file: its bytes, records of record_size(kind) one after another.
struct HostFileText {
    HostFileKind kind;
    std::vector<uint8_t> bytes;
};

// Applies a description ("field = value" lines; blank lines and lines starting
// with "#" are skipped; "records = n" sets the number of records of a file of
// several records). Grows the file to hold every record named. Returns false
// with error = "line N: ..." on the first bad line.
bool apply_description(HostFileText& file, const std::string& description, std::string& error);

// Every named field of every record as "field = value" lines.
std::string show_fields(const HostFileText& file);

// The fields whose values differ, as "field: old -> new" lines, and a line for
// a different size or for differing bytes outside the named fields.
std::string diff_fields(const HostFileText& older, const HostFileText& newer);

// The names of the fields of one record (list entries with their index).
std::vector<std::string> field_names(HostFileKind kind);

// Value text forms, exposed for tests.
std::string quote_text(const std::string& cp437);
bool unquote_text(const std::string& value, std::string& cp437, std::string& error);
