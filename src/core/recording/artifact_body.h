// A body that is one JSON object read as a recording artifact.
#pragma once

#include <string_view>

#include "core/recording/loader_builder.h"
#include "core/result.h"

namespace corvane::recording::loading {

// Reads the object body as a recording artifact, its events into the
// builder: true when it is one; false when it is not (it is not one JSON
// value, gives "events", "kind" or "schema_version" twice, or has no events
// other than null), the builder then holding no events. Fails with Json
// "recording artifact" when its header does not check or its events do not
// read.
Result<bool> read_artifact_body(Builder& builder, std::string_view body);

}  // namespace corvane::recording::loading
