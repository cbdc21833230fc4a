// The vocabulary area: what other areas may use from vocab/.
#pragma once

#include "core/vocab/element_description.h"
#include "core/vocab/load.h"
#include "core/vocab/model.h"
#include "core/vocab/records.h"
#include "core/vocab/regex.h"
#include "core/vocab/snapshot.h"
#include "core/vocab/yaml.h"
