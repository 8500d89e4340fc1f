// Whether a chosen file is a picture the OCR route reads, by its extension.
#pragma once

#include <filesystem>

namespace ardvex::desktop {

// png, jpg, jpeg, bmp, gif, tif, tiff or webp in any ASCII case; a name
// that is only a dot and an extension (".png") has none.
bool is_image_file_path(const std::filesystem::path& path);

}  // namespace ardvex::desktop
