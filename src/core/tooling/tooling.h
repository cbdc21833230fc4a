// The vocabulary tooling: what the command line may use of `vocab build`,
// `vocab check` and `vocab extract`.
#pragma once

#include "core/tooling/build.h"  // vocab build: config, sources, snapshot
#include "core/tooling/check.h"  // vocab check: the vocabulary_check report
