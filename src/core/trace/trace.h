// The trace area: what other areas may use of the trace model (the trace
// document, its exact JSON form and strict reading, the TSV rendering, the
// visit split and the strict read-back of a stored trace).
#pragma once

#include "core/trace/model.h"
#include "core/trace/render.h"
#include "core/trace/trace_json.h"
#include "core/trace/visits.h"
