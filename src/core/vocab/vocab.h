// The vocabulary area: what other areas may use from vocab/.
#pragma once

#include "core/vocab/element_description.h"
