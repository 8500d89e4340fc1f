// The model library of the picture tests of `ardvex serve`: the tiny vision
// model and the same model without its projector, in the test's own HOME.
#pragma once

#include <optional>
#include <string>

namespace ardvex::serve::testing {

// Installs "tinyvision:v1" (the tiny chat model with its generated vision
// projector) and "tinytext:v1" (the same model alone), with pictures shrunk
// to 256 pixels and the memory guard off (the machine's free memory is not
// under test); what went wrong otherwise.
std::optional<std::string> install_tiny_vision_library();

}  // namespace ardvex::serve::testing
