#include "commands/kb/kb_embed_model.hpp"

#include <fmt/format.h>

#include "ardvex/common/log_text.hpp"
#include "serve/resolve.hpp"

namespace ardvex::cli::kb_cmd {

namespace {

constexpr std::string_view kModelIsPath =
    "知识库的嵌入模型须是库里模型的 id，不能是文件路径：{}（先 `ardvex import add <文件>` 导入，再用它的 "
    "id）";
constexpr std::string_view kUnknownModel =
    "未知模型: {}（`ardvex list` 查看精选库的嵌入检索模型；`ardvex import list` 查看已导入的模型）";
constexpr std::string_view kNotAnEmbedder =
    "模型 {} 不能为知识库生成嵌入向量：它属「{}」域，不是嵌入模型；请用嵌入检索域模型（如 "
    "Qwen3-Embedding-0.6B）";

}  // namespace

std::expected<void, std::string> check_kb_embed_model(const resolution::ModelDirectory& directory,
                                                      std::string_view name) {
  // The index asks the store for the model by id; a file is no id there.
  if (resolution::looks_like_path(name) || resolution::resolve_path_argument(name))
    return std::unexpected(fmt::format(fmt::runtime(kModelIsPath), log::shown_name(name)));
  const bool listed = directory.find_catalog_model(name) || directory.lookup_imported_model(name) ||
                      directory.lookup_custom_model(name);
  if (auto resolved = directory.resolve_model_argument(name); !resolved) {
    // A catalog model that cannot be fetched says why in the resolver's words.
    if (listed) return std::unexpected(resolved.error());
    return std::unexpected(fmt::format(fmt::runtime(kUnknownModel), log::shown_name(name)));
  }
  const auto kind = serve::served_model_kind(directory, std::string(name));
  if (kind && *kind != resolution::Category::Embed)
    return std::unexpected(fmt::format(fmt::runtime(kNotAnEmbedder), log::shown_name(name),
                                       resolution::task_display_label(*kind)));
  return {};
}

}  // namespace ardvex::cli::kb_cmd
