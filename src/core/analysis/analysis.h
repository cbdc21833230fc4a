// The analysis area: what the command line uses of the session analysis:
// the analysis records and the request (model.h), the narration flow with
// its answer sources and visit selection (narrate.h), the record writers
// (records.h) and the session artifact of `run` (session.h). The answer
// reader, the gate, the model attempts and the request digests stay inside.
#pragma once

#include "core/analysis/model.h"
#include "core/analysis/narrate.h"
#include "core/analysis/records.h"
#include "core/analysis/session.h"
