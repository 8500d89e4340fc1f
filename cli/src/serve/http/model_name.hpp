// The one check every route applies to a model name a client sent, before
// the name is looked up, opened or logged.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ardvex::serve {

inline constexpr std::string_view kModelNameControlText =
    "model 名称含控制字符（U+0000–U+001F、U+007F–U+009F，如 NUL 或换行），不是有效的模型名";
inline constexpr std::size_t kModelNameMaxBytes = 4096;
inline constexpr std::string_view kModelNameTooLongText = "model 名称过长（超过 4096 字节），不是有效的模型名";

// Why a requested model name cannot be used, or nothing. A name with control
// characters names no model: a NUL would cut a path short at the file open
// and a line break would forge log lines. The C1 controls (U+0080–U+009F)
// are refused too: no model or path name uses them, and some terminals and
// log viewers act on them. A name longer than any path the system opens
// names nothing either, and is refused before it is echoed anywhere.
std::optional<std::string_view> model_name_refusal(std::string_view name);

}  // namespace ardvex::serve
