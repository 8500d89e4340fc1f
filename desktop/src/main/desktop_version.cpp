// The version each desktop program is built with (LUMERI_DESKTOP_VERSION);
// kept out of the shared library so that one library serves programs of
// different versions.
#include "serve/update_check.hpp"

namespace ardvex::desktop {

std::string_view desktop_version() { return LUMERI_DESKTOP_VERSION; }

}  // namespace ardvex::desktop
