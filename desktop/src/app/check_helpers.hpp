// Small questions other parts of the desktop ask: whether a text holds CJK
// ideographs (the translation direction), whether a file is an image (OCR)
// and the message of a failed models-folder move. Pure functions.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace ardvex::desktop {

// Looks at the first 4,096 characters only.
bool text_contains_cjk(std::string_view text);

// The image formats OCR reads, lower case.
inline constexpr std::array<std::string_view, 8> kImageFileExtensions = {"png", "jpg", "jpeg", "bmp",
                                                                        "gif", "tif", "tiff", "webp"};

// One of the image formats, in any letter case.
bool is_image_file_path(const std::filesystem::path& path);

// The run's own error line, else "Migration failed" in the UI language.
std::string migration_failure_message(std::string_view output);

}  // namespace ardvex::desktop
