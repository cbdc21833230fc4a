// The analysis area: what other areas may use of the session analysis (the
// narration request and its digests, visit selection, the narration flow,
// the model attempts, the answer gate and the analysis records with their
// writers).
#pragma once

#include "core/analysis/answer.h"
#include "core/analysis/gate.h"
#include "core/analysis/model.h"
#include "core/analysis/model_attempts.h"
#include "core/analysis/narrate.h"
#include "core/analysis/records.h"
#include "core/analysis/request.h"
#include "core/analysis/session.h"
