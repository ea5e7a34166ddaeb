// Must not build: the engine includes its own headers, never the platform's.
#include "engine/options.h"
#include "platform/message_box.h"
