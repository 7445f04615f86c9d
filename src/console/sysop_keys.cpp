/*
 * Answers false for each key, so none counts as consumed.
 */
#include "console/sysop_keys.h"

bool handle_sysop_key(uint8_t) { return false; }
