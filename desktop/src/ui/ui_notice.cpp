#include "ui/ui_notice.hpp"

#include "ui/ui_text.hpp"

namespace ardvex::desktop {

std::string UiNotice::text() const {
  UiTextArgs named;
  named.reserve(args.size());
  for (const auto& [name, value] : args) named.emplace_back(name, value);
  std::string shown = key.empty() ? std::string() : translate_ui_key_with_args(key, named);
  const std::optional<std::string> tail = detail_key ? std::optional(ui_text(*detail_key)) : detail;
  if (!tail) return shown;
  return shown.empty() ? *tail : shown + "：" + *tail;
}

}  // namespace ardvex::desktop
