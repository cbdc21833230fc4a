// Recording decoding: what other areas use of recording/: the decode of a
// file, the loaded recording and its events, their node and mutation
// records, and the recording artifact. Decompression, the JSON scanners and
// the mobile conversion stay inside.
#pragma once

#include "core/recording/decode_file.h"
#include "core/recording/event.h"
#include "core/recording/event_view.h"
#include "core/recording/loaded_recording.h"
#include "core/recording/loader.h"
#include "core/recording/mutation.h"
#include "core/recording/node.h"
#include "core/recording/node_tree.h"
#include "core/recording/recording_artifact.h"
#include "core/recording/rrweb.h"
