#include "ardvex/models/licence_notice.hpp"

#include <fmt/format.h>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"

namespace ardvex::models {
namespace {

constexpr std::string_view kLogTarget = "ardvex_models::download::fetch";

constexpr std::string_view kGemmaNotice =
    "本模型基于 Google Gemma 构建，依据 Google 的 Gemma 使用条款提供，允许商业使用。"
    "使用本模型即表示你接受这些条款以及 Gemma 禁用政策；再分发时须附上本声明，"
    "并将上述限制一并传递给下游用户。\n"
    "  Gemma 使用条款：https://ai.google.dev/gemma/terms\n"
    "  Gemma 禁用政策：https://ai.google.dev/gemma/prohibited_use_policy\n"
    "\n"
    "This model is built on Google Gemma and is provided under the Gemma Terms of Use; "
    "commercial use is permitted. Using it means accepting those terms and the Gemma Prohibited "
    "Use Policy. Redistribution must include this notice and pass these restrictions on to "
    "downstream users. Gemma is a trademark of Google LLC.\n";

}  // namespace

std::string_view gemma_notice_text() {
  return kGemmaNotice;
}

void write_licence_notice(const std::filesystem::path& view_dir,
                          const std::optional<ReviewedLicense>& licence) {
  if (!licence || ascii_lower(licence->id) != "gemma") return;
  const auto path = view_dir / kGemmaNoticeFileName;
  std::error_code ec;
  if (auto file = platform::open_or_create_rw(path); !file) {
    ec = file.error();
  } else if (!(ec = platform::set_file_length(*file, 0))) {
    ec = platform::write_all(*file, kGemmaNotice);
  }
  if (ec) {
    log::warn(kLogTarget, fmt::format("写 Gemma NOTICE {} 失败: {}（合规瑕疵，模型仍可用）", path.string(),
                                      ec.message()));
  }
}

bool is_store_licence_notice(const std::filesystem::path& path) {
  if (path.filename() != kGemmaNoticeFileName) return false;
  auto bytes = platform::read_whole_file(path);
  return bytes && *bytes == kGemmaNotice;
}

}  // namespace ardvex::models
