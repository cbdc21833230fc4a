// The replay area: what other areas may use of the page mirror and its
// element tests.
#pragma once

#include "core/replay/element_classifiers.h"
