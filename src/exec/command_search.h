// Finding the command processor and the program to run: DOS paths parsed
// into drive, folder, name and extension, programs tried as .COM, .EXE and
// .BAT, in the current folder and along PATH.
#pragma once

#include <cstdint>

#include "machine/core/pstring.h"

// The characters that end a file name on a command line.
constexpr const char DELIMITERS[] = ";,=+/\"[]|<> \t";
bool is_delimiter(uint8_t c);
bool is_blank(uint8_t c);

// parse_path result bits (a negative result is an error, below).
constexpr int16_t PATH_WILDCARDS = 0x0001;
constexpr int16_t PATH_EXTENSION = 0x0002;
constexpr int16_t PATH_NAME = 0x0004;
constexpr int16_t PATH_DIRECTORY = 0x0008;
constexpr int16_t PATH_DRIVE = 0x0010;
constexpr int16_t PATH_EXISTS = 0x0020;
// Bits 8-14: the DOS attribute byte of what was found (without bit 7).
constexpr int16_t PATH_ATTR_READ_ONLY = 0x0100;
constexpr int16_t PATH_ATTR_DIRECTORY = 0x1000;

constexpr int16_t PATH_ERR_NO_CURRENT_DIRECTORY = -1;
constexpr int16_t PATH_ERR_NO_DIRECTORY = -2;
constexpr int16_t PATH_ERR_BAD_NAME = -3;
constexpr int16_t PATH_ERR_BAD_DRIVE = -4;
constexpr int16_t PATH_ERR_TOO_LONG = -5;
constexpr int16_t PATH_ERR_CRITICAL = -6;
constexpr int16_t PATH_ERR_NO_COMMAND_PROCESSOR = -7;

// mode bit 0: a program is sought (a directory found is not taken as a folder).
constexpr uint8_t PATH_FOR_PROGRAM = 0x01;

struct PathParts {
    PString drive;   // "C:"
    PString dir;     // "\BBS\" (from the root, with both backslashes)
    PString name;    // up to 8 characters
    PString ext;     // "." and up to 3 characters, or empty
};

// Parses path and writes its full form back into it (empty on an error).
int16_t parse_path(PString& path, uint8_t mode, PathParts* parts = nullptr);

// Kinds of find_command.
constexpr int16_t COMMAND_NOT_FOUND = 0;
constexpr int16_t COMMAND_PROGRAM = 1;
constexpr int16_t COMMAND_BATCH = 2;
constexpr int16_t COMMAND_PROCESSOR = 3;

// Finds the program name stands for and puts its full path into name.
int16_t find_command(PString& name);

// The command processor: its full path ("" none found) and the arguments
// COMSPEC carried after it (with a trailing space when not empty). Found
// once, by find_command_processor.
extern PString comspec_path;
extern PString comspec_args;
void find_command_processor();
// Forgets the command processor (program start; tests).
void reset_command_processor();
