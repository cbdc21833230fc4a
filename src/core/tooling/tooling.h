// The vocabulary tooling: what the command line may use of `vocab build`,
// `vocab check` and `vocab extract`.
#pragma once

#include "core/tooling/build.h"         // vocab build: config, sources, snapshot
#include "core/tooling/check.h"         // vocab check: the vocabulary_check report
#include "core/tooling/collector.h"     // ModuleCollector, ModuleFacts
#include "core/tooling/extract.h"       // the vocabulary_extract artifact
#include "core/tooling/literal_kind.h"  // LiteralKind
#include "core/tooling/module_graph.h"  // extract_app, the module graph
#include "core/tooling/resolver.h"      // ModuleResolver
#include "core/tooling/routes.h"        // route modules and the route table
