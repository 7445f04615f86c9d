// Loading the settings screen's configuration: the refusals of a start
// without a drop file or without KORVEN.INI, KORVEN.INI, the language file
// and the protocol names.
#pragma once

#include <cstdint>
#include <string>

#include "editor/editor_look.h"
#include "machine/core/pstring.h"

// The title box of a refused start.
inline constexpr const char* KORVEN_TITLE = "KORVEN v1.1 for Mv/R v1.3+";
inline constexpr const char* KORVEN_COPYRIGHT = "(c) 2026 the Korven developers";

inline constexpr const char* NO_DROP_FILE_TEXT = "|07  No dropfile!|07";
inline constexpr const char* NO_INI_TEXT = "|07  KORVEN.INI not found!|07";

// Fills editor_look for the caller, or ends the program: exit code 0 after
// the refusal when no drop file was read or KORVEN.INI is missing, a
// run-time error when a file cannot be read. Clears the screen.
void load_editor_config();

// The refusal: ANSI on, the title box, the message; ends with exit code 0.
// sysop_text says why (and where the door looked) on a second line of the
// local screen only, and on standard error (local_console_ending).
[[noreturn]] void refuse_start(const PString& message, const std::string& sysop_text);
// "no drop file MVRDOOR.DAn in FOLDER" (or "drop file ... could not be read").
std::string no_drop_file_text();

// KORVEN.INI (current directory): colour slots and the fill character.
// Returns 0 or the I/O error.
[[nodiscard]] uint16_t read_korven_ini(EditorLook& look);
// The fill character given by the line after the colour lines' two followers.
uint8_t fill_char_of(const PString& line);
// "KORVEN.L0" + decimal language.
PString language_file_name(uint8_t language);
// The language file's texts; returns 0 or the I/O error.
[[nodiscard]] uint16_t read_language_file(EditorLook& look, const PString& name);
// The text a language-file line gives: up to max characters after its first
// "=", or its own first max characters when it has none.
PString language_line_text(const PString& line, uint8_t max);
// Protocol names from the first record of home_dir + "PROTOCOL.CFG"; returns
// 0 or the I/O error (a file shorter than one record is a read error).
[[nodiscard]] uint16_t read_protocol_names(EditorLook& look);
