#include "vision_library.hpp"

#include <vector>

#include "ardvex/common/config.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/tiny_model.hpp"

namespace ardvex::serve::testing {

std::optional<std::string> install_tiny_vision_library() {
  Config config = default_config();
  config.memory_guard = "off";
  config.image_max_px = 256;
  if (auto saved = save_config(config); !saved) return "config: " + saved.error().context;
  using ardvex::testing::LibraryModel;
  const std::vector<LibraryModel> library = {
      {"tinyvision",
       "v1",
       {},
       models::Category::chat,
       {{ardvex::testing::tiny_chat_model()},
        {ardvex::testing::tiny_vision_projector(), models::Consumer::llamacpp_mmproj}}},
      {"tinytext", "v1", {}, models::Category::chat, {{ardvex::testing::tiny_chat_model()}}},
  };
  auto installed = ardvex::testing::install_model_library(library);
  if (!installed) return installed.error();
  return std::nullopt;
}

}  // namespace ardvex::serve::testing
