// The text every engine shows for a job that was cancelled before or during
// its work. Kept in one place so the llama.cpp and ONNX back ends agree.
#pragma once

#include <string_view>

namespace ardvex::engine {

inline constexpr std::string_view kCancelledText = "请求已取消";

}  // namespace ardvex::engine
