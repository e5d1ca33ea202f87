// The MODULE's own unit: a kept reference pulls the entry out of the static libraries,
// which contribute only the objects something refers to.
#include "convert/reshaper/plugin_entry.h"

[[gnu::used]] static bool(ULVANE_CDECL* const kEntry)(const char*, char*,
                                                      std::int32_t) = &UlvanePlugIn;
