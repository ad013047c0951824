// The settings record's earlier header name, kept for the tests of other areas that include it.
#pragma once

#include "tools/camsynth/movie_settings.h"
