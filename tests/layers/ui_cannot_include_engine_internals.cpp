// Must not build: the user interface includes the engine's public headers,
// never its internals.
#include "engine/error_box.h"
#include "engine/options.h"
