// The replay area: what other areas may use of the page mirror, its
// browser-extension labels and its element tests, and the id map and
// visited set the mirror is built on.
#pragma once

#include "core/replay/dom_mirror.h"
#include "core/replay/element_classifiers.h"
#include "core/replay/element_description.h"
#include "core/replay/extension.h"
#include "core/replay/grid_context.h"
#include "core/replay/id_map.h"
#include "core/replay/mobile_elements.h"
#include "core/replay/visited_ids.h"
#include "core/replay/window_helpers.h"
