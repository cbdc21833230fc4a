// The reaction-window area: what an open window records of the page around
// each mutation batch (the window scan), the visible effects it turns that
// record into when it closes or is flushed, and the diff that turns one
// mobile screen following another into a mutation batch.
#pragma once

#include "core/trace/window/net_effects.h"
#include "core/trace/window/observation.h"
#include "core/trace/window/scan.h"
#include "core/trace/window/screen_diff.h"
