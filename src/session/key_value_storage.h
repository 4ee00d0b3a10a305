#pragma once
// The storage interface lives in the core (the backend client keeps its session there too).
#include "core/key_value_storage.h"
