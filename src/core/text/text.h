// JavaScript text helpers: measuring, cutting and converting text and numbers
// the way a browser's JavaScript does, so labels and values read the same as
// in the page's own code.
#pragma once

#include "core/text/js_number.h"
