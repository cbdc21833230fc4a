// The texts themselves are generated sources (one per embedded file); this
// file only gives the library a source of its own.
#include "core/prompts/prompts.h"
