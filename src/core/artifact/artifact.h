// The artifact area: what other areas may use of the artifact envelope and
// its I/O (kinds and header, digests, input reading, publication, the
// versions record).
#pragma once

#include "core/artifact/digest.h"
#include "core/artifact/header.h"
#include "core/artifact/input.h"
#include "core/artifact/publish.h"
#include "core/artifact/versions.h"
