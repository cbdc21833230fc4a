// The vocabulary tooling: what the command line may use of `vocab build`,
// `vocab check` and `vocab extract`. The source collector, the routes and
// the text rules they run on stay inside.
#pragma once

#include "core/tooling/build.h"         // vocab build: config, sources, snapshot
#include "core/tooling/check.h"         // vocab check: the vocabulary_check report
#include "core/tooling/extract.h"       // the vocabulary_extract artifact
#include "core/tooling/module_graph.h"  // extract_app, the module graph
#include "core/tooling/resolver.h"      // ModuleResolver
