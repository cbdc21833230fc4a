// Recording decoding: what other areas use of recording/.
#pragma once

#include "core/recording/budget.h"
#include "core/recording/decode_file.h"
#include "core/recording/decompress.h"
#include "core/recording/event.h"
#include "core/recording/event_view.h"
#include "core/recording/loaded_recording.h"
#include "core/recording/loader.h"
#include "core/recording/mutation.h"
#include "core/recording/node.h"
#include "core/recording/node_tree.h"
#include "core/recording/raw_json.h"
#include "core/recording/recording_artifact.h"
#include "core/recording/rrweb.h"
