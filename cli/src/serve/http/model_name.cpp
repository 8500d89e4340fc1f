#include "serve/http/model_name.hpp"

namespace ardvex::serve {

std::optional<std::string_view> model_name_refusal(std::string_view name) {
  if (name.size() > kModelNameMaxBytes) return kModelNameTooLongText;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool c0 = c < 0x20 || c == 0x7f;
    // U+0080–U+009F are the two bytes C2 80 … C2 9F in UTF-8.
    const bool c1 = c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(name[i + 1]) <= 0x9f;
    if (c0 || c1) return kModelNameControlText;
  }
  return std::nullopt;
}

}  // namespace ardvex::serve
