#include "app/image_files.hpp"

#include <array>
#include <string_view>

#include "ardvex/common/ascii.hpp"

namespace ardvex::desktop {

bool is_image_file_path(const std::filesystem::path& path) {
  static constexpr std::array<std::string_view, 8> kImageExtensions = {"png", "jpg", "jpeg", "bmp",
                                                                       "gif", "tif", "tiff", "webp"};
  const std::string extension = path.filename().extension().string();
  if (extension.size() < 2) return false;
  const std::string_view bare = std::string_view(extension).substr(1);
  for (const std::string_view known : kImageExtensions)
    if (equals_ignore_ascii_case(bare, known)) return true;
  return false;
}

}  // namespace ardvex::desktop
