// PostHog mobile recordings: wireframe records, the loader's mobile pre-pass,
// and the conversion of mobile screens, wireframes and keyboard events into
// DOM documents, elements and mutations.
#pragma once

#include "core/recording/mobile/events.h"
#include "core/recording/mobile/nodes.h"
#include "core/recording/mobile/prepass.h"
#include "core/recording/mobile/state.h"
#include "core/recording/mobile/wireframe.h"
#include "core/recording/mobile/wireframe_read.h"
