#pragma once

// The strict UTF-8 check lives with the engine, which needs it for folder names.
#include "engine/Utf8.h"
