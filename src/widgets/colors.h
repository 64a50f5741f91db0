#pragma once
// The colour palette of the window; it lives with the core, which shares it (see core/palette.h).

#include "core/palette.h"
