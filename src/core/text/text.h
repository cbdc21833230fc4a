// Text helpers: measuring, cutting and converting text and numbers the way a
// browser's JavaScript does, so labels and values read the same as in the
// page's own code, trimming by Unicode White_Space, and full Unicode
// lower-casing.
#pragma once

#include "core/text/js_number.h"
#include "core/text/js_text.h"
#include "core/text/lower_case.h"
#include "core/text/unicode_space.h"
