// What other areas may use of the command line: the command value, the
// failure report helpers (required_env, usage_error, is_retryable) and the
// dispatcher.
#pragma once

#include "cli/command.h"
#include "cli/definition.h"
#include "cli/dispatch.h"
#include "cli/pipelines.h"
#include "cli/report.h"
