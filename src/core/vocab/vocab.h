// The vocabulary area: what other areas may use from vocab/.
#pragma once

#include "core/vocab/element_description.h"  // ElementDescription
#include "core/vocab/load.h"                 // parse/load, VocabularyError builders
#include "core/vocab/matcher.h"              // Matcher, match_surface, match_feature
#include "core/vocab/model.h"                // Vocabulary and its records
#include "core/vocab/records.h"              // readers and the canonical writer
#include "core/vocab/snapshot.h"             // vocabulary snapshot artifact
#include "core/vocab/yaml.h"                 // read_yaml, read_yaml_or_json
