// Must not build: the user interface includes the engine's public headers,
// never its internals.
#include "engine/update_run.h"
#include "engine/options.h"
