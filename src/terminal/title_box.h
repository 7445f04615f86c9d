// The framed title box of a failed start, on the local screen only.
#pragma once

#include "machine/core/pstring.h"

void draw_title_box(const PString& title, const PString& second_line);
