// What the areas above take from the operating system beyond files. Its
// public headers:
// - core/system/threads.h: the only place threads start and synchronise;
// - core/system/memory.h: big buffers backed by huge pages;
// - core/system/allocator.h: the executable's allocator options;
// - core/system/cpu.h: the one choice of vector path for SIMD code.
#pragma once

#include "core/system/cpu.h"
#include "core/system/memory.h"
#include "core/system/threads.h"
