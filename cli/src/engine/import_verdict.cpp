#include "engine/import_verdict.hpp"

#include <array>

#include "ardvex/llamacpp/gguf_probe.hpp"
#include "ardvex/models/gguf_names.hpp"
#include "ardvex/models/store_locate.hpp"

namespace ardvex::cli::import_cmd {
namespace {

constexpr std::array<std::string_view, 6> kTaskIds{"chat", "code_agent", "embed", "ocr", "asr", "translate"};

}  // namespace

ImportVerdict inspect_gguf_for_import(const std::filesystem::path& path) {
  const auto probe = llamacpp::probe_gguf_file(path);
  if (!probe) return {std::string(models::kNotGgufText), std::nullopt};
  if (auto reason = llamacpp::gguf_unrunnable_reason(*probe)) return {std::string(*reason), std::nullopt};
  const auto code =
      models::classify_gguf_architecture(probe->architecture, llamacpp::gguf_probe_declares_pooling(*probe));
  if (code == models::kNoCategory) return {};
  return {std::nullopt, code};
}

std::optional<std::string_view> import_task_id_name(std::uint8_t code) {
  if (code < kTaskIds.size()) return kTaskIds[code];
  return std::nullopt;
}

std::optional<std::string> category_id(const std::optional<std::uint8_t>& code) {
  if (!code) return std::nullopt;
  if (auto id = import_task_id_name(*code)) return std::string(*id);
  return std::nullopt;
}

}  // namespace ardvex::cli::import_cmd
