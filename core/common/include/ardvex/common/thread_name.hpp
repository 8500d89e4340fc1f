// Names the calling thread for debuggers and `top -H`. Linux keeps at most
// 15 bytes, so longer names are cut there.
#pragma once

#include <string_view>

namespace ardvex::platform {

void set_thread_name(std::string_view name);

}  // namespace ardvex::platform
