#include "ardvex/models/store_locate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/log_text.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/catalog_placeholders.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/models_root.hpp"
#include "ardvex/models/store_leftovers.hpp"
#include "ardvex/models/store_paths.hpp"
#include "ardvex/models/store_roots.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

constexpr std::array<std::string_view, 6> kQuantPreference{"Q4_K_M", "Q4_K", "Q5_K_M", "Q6_K", "Q8_0", "IQ4"};

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Depth-first walk over regular files (links followed); a folder already
// entered is not entered again, so a link back to an ancestor ends.
void walk_dir(const fs::path& dir, std::set<fs::path>& entered,
              const std::function<void(const fs::path&)>& on_file) {
  std::error_code ec;
  auto canonical = fs::canonical(dir, ec);
  if (ec || !entered.insert(canonical).second) return;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code st_ec;
    const auto st = it->status(st_ec);
    if (st_ec) continue;
    if (st.type() == fs::file_type::directory)
      walk_dir(it->path(), entered, on_file);
    else if (st.type() == fs::file_type::regular)
      on_file(it->path());
  }
}

void walk(const fs::path& dir, const std::function<void(const fs::path&)>& on_file) {
  std::set<fs::path> entered;
  walk_dir(dir, entered, on_file);
}

std::uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  return ec ? 0 : size;
}

// Largest file; the last of equal sizes wins.
std::optional<fs::path> largest(std::span<const fs::path> files) {
  std::optional<fs::path> best;
  std::uint64_t best_size = 0;
  for (const auto& f : files) {
    const auto size = size_or_zero(f);
    if (!best || size >= best_size) {
      best = f;
      best_size = size;
    }
  }
  return best;
}

const ExpectedBlob* first_with_consumer(std::span<const ExpectedBlob> blobs, Consumer c) {
  for (const auto& b : blobs)
    if (b.consumer == c) return &b;
  return nullptr;
}

// Every blob must be found once, all in one directory.
std::optional<fs::path> common_dir(const fs::path& dir, const std::vector<const ExpectedBlob*>& wanted) {
  if (wanted.empty()) return std::nullopt;
  std::optional<fs::path> parent;
  for (const auto* b : wanted) {
    if (!b) return std::nullopt;
    auto found = find_unique_file_named(dir, expected_blob_file_name(*b));
    if (!found) return std::nullopt;
    if (parent && *parent != found->parent_path()) return std::nullopt;
    parent = found->parent_path();
  }
  return parent;
}

std::optional<fs::path> dir_by_consumers(const fs::path& dir, std::span<const ExpectedBlob> blobs,
                                         std::initializer_list<Consumer> consumers) {
  std::vector<const ExpectedBlob*> wanted;
  for (auto c : consumers) wanted.push_back(first_with_consumer(blobs, c));
  return common_dir(dir, wanted);
}

}  // namespace

bool is_gguf_file_name(std::string_view name) {
  const auto lower = ascii_lower(name);
  return lower.size() >= 5 && lower.ends_with(".gguf");
}

std::optional<std::string> gguf_file_refusal(const fs::path& path) {
  if (!is_gguf_file_name(path.filename().string())) return std::nullopt;
  std::array<char, 4> magic{};
  std::size_t got = 0;
  if (auto file = platform::open_read(path)) {
    while (got < magic.size()) {
      auto read = platform::read_some(*file, std::span(magic).subspan(got));
      if (!read || *read == 0) break;
      got += *read;
    }
  }
  if (got == magic.size() && std::string_view(magic.data(), magic.size()) == "GGUF") return std::nullopt;
  return fmt::format("{}：{}", kNotGgufText, log::shown_name(path.string()));
}

std::optional<std::uint32_t> gguf_shard_index(std::string_view name) {
  auto lower = ascii_lower(name);
  if (!lower.ends_with(".gguf")) return std::nullopt;
  lower.resize(lower.size() - 5);
  const auto of = lower.rfind("-of-");
  if (of == std::string::npos) return std::nullopt;
  const std::string_view count = std::string_view(lower).substr(of + 4);
  if (count.size() != 5 || !all_digits(count)) return std::nullopt;
  const std::string_view before = std::string_view(lower).substr(0, of);
  const auto dash = before.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto index = before.substr(dash + 1);
  if (index.size() != 5 || !all_digits(index)) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(std::string(index)));
}

bool is_projector_file(std::span<const ExpectedBlob> blobs, std::string_view name) {
  for (const auto& b : blobs) {
    if (expected_blob_file_name(b) != name) continue;
    if (b.consumer) return *b.consumer == Consumer::llamacpp_mmproj;
    return is_mmproj_file_name(expected_blob_file_name(b));
  }
  return is_mmproj_file_name(name);
}

bool is_aligner_part_file(std::span<const ExpectedBlob> blobs, std::string_view name) {
  for (const auto& b : blobs)
    if (expected_blob_file_name(b) == name && expected_blob_aligner_role(b)) return true;
  return false;
}

std::vector<fs::path> collect_weight_candidates(const fs::path& dir, std::span<const ExpectedBlob> blobs) {
  std::vector<fs::path> out;
  walk(dir, [&](const fs::path& file) {
    const auto name = file.filename().string();
    if (!is_valid_utf8(name)) {
      log::warn("ardvex_models::download::locate", "跳过非 UTF-8 路径: " + file.string());
      return;
    }
    if (is_gguf_file_name(name) && !is_projector_file(blobs, name) && !is_aligner_part_file(blobs, name))
      out.push_back(file);
  });
  return out;
}

std::vector<fs::path> collect_projector_candidates(const fs::path& dir, std::span<const ExpectedBlob> blobs) {
  std::vector<fs::path> out;
  walk(dir, [&](const fs::path& file) {
    const auto name = file.filename().string();
    if (is_valid_utf8(name) && is_gguf_file_name(name) && is_projector_file(blobs, name) &&
        !is_aligner_part_file(blobs, name))
      out.push_back(file);
  });
  return out;
}

std::vector<fs::path> collect_files_named(const fs::path& dir, std::string_view name) {
  std::vector<fs::path> out;
  walk(dir, [&](const fs::path& file) {
    if (file.filename().string() == name) out.push_back(file);
  });
  return out;
}

std::optional<fs::path> find_unique_file_named(const fs::path& dir, std::string_view name) {
  auto found = collect_files_named(dir, name);
  if (found.size() != 1) return std::nullopt;
  return found.front();
}

std::vector<std::string> list_gguf_file_names(const fs::path& dir) {
  std::vector<std::string> out;
  walk(dir, [&](const fs::path& file) {
    const auto name = file.filename().string();
    if (is_valid_utf8(name) && is_gguf_file_name(name)) out.push_back(name);
  });
  return out;
}

std::optional<fs::path> choose_main_weights(std::span<const fs::path> candidates) {
  std::vector<fs::path> kept;
  for (const auto& c : candidates) {
    const auto shard = gguf_shard_index(c.filename().string());
    if (!shard || *shard == 1) kept.push_back(c);
  }
  if (kept.empty()) return std::nullopt;
  if (kept.size() == 1) return kept.front();
  for (auto quant : kQuantPreference)
    for (const auto& c : kept)
      if (c.filename().string().find(quant) != std::string::npos) return c;
  return largest(kept);
}

std::optional<fs::path> find_projector_in_dir(const fs::path& dir, std::span<const ExpectedBlob> blobs) {
  return largest(collect_projector_candidates(dir, blobs));
}

std::optional<fs::path> find_main_weights_in(const fs::path& dir, std::span<const ExpectedBlob> blobs) {
  return choose_main_weights(collect_weight_candidates(dir, blobs));
}

std::optional<AlignerFiles> aligner_files_in(const fs::path& dir, std::span<const ExpectedBlob> blobs) {
  std::array<std::optional<fs::path>, 3> parts;
  for (std::uint8_t role = 0; role < 3; ++role) {
    const ExpectedBlob* blob = nullptr;
    for (const auto& b : blobs)
      if (expected_blob_aligner_role(b) == static_cast<AlignerRole>(role)) {
        blob = &b;
        break;
      }
    if (!blob) return std::nullopt;
    parts[role] = find_unique_file_named(dir, expected_blob_file_name(*blob));
    if (!parts[role]) return std::nullopt;
  }
  return AlignerFiles{*parts[0], *parts[1], *parts[2]};
}

std::optional<OcrModelFiles> ocr_files_in(const fs::path& dir, std::span<const ExpectedBlob> blobs) {
  std::array<std::optional<fs::path>, 3> parts;
  const std::array<Consumer, 3> consumers{Consumer::onnx_ocr_det, Consumer::onnx_ocr_rec,
                                          Consumer::onnx_ocr_dict};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* blob = first_with_consumer(blobs, consumers[i]);
    if (!blob) return std::nullopt;
    parts[i] = find_unique_file_named(dir, expected_blob_file_name(*blob));
    if (!parts[i]) return std::nullopt;
  }
  return OcrModelFiles{*parts[0], *parts[1], *parts[2]};
}

std::optional<fs::path> asr_dir_in(const fs::path& dir, std::span<const ExpectedBlob> blobs) {
  return dir_by_consumers(dir, blobs,
                          {Consumer::onnx_asr_encoder, Consumer::onnx_asr_decoder, Consumer::onnx_asr_tokens,
                           Consumer::onnx_asr_cmvn});
}

std::optional<fs::path> punctuation_dir_in(const fs::path& dir, std::span<const ExpectedBlob> blobs) {
  return dir_by_consumers(
      dir, blobs, {Consumer::onnx_punc_model, Consumer::onnx_punc_tokenizer, Consumer::onnx_punc_dict});
}

std::optional<fs::path> diarization_dir_in(const fs::path& dir, std::span<const ExpectedBlob> blobs) {
  std::vector<const ExpectedBlob*> wanted;
  for (const auto& b : blobs)
    if (b.consumer == Consumer::onnx_segmentation || b.consumer == Consumer::onnx_speaker ||
        b.consumer == Consumer::onnx_plda)
      wanted.push_back(&b);
  return common_dir(dir, wanted);
}

std::vector<ExpectedBlob> catalog_expected_blobs(std::string_view model_id) {
  auto entry = find_catalog_model(model_id);
  return entry ? entry->expected_blobs : std::vector<ExpectedBlob>{};
}

std::optional<fs::path> find_local_gguf(std::string_view model_id) {
  return find_main_weights_in(model_view_dir(model_id), catalog_expected_blobs(model_id));
}

std::optional<fs::path> locate_llm_model_files(std::string_view model_id,
                                               const std::optional<std::string>& base_model_id) {
  if (auto own = find_projector_in_dir(model_view_dir(model_id), catalog_expected_blobs(model_id)))
    return own;
  if (!base_model_id) return std::nullopt;
  return find_projector_in_dir(model_view_dir(*base_model_id), catalog_expected_blobs(*base_model_id));
}

std::optional<AlignerFiles> locate_aligner_files(std::string_view model_id) {
  return aligner_files_in(model_view_dir(model_id), catalog_expected_blobs(model_id));
}

std::optional<fs::path> locate_asr_model_files(std::string_view model_id) {
  return asr_dir_in(model_view_dir(model_id), catalog_expected_blobs(model_id));
}
std::optional<fs::path> locate_punctuation_model_dir(std::string_view model_id) {
  return punctuation_dir_in(model_view_dir(model_id), catalog_expected_blobs(model_id));
}
std::optional<OcrModelFiles> locate_ocr_model_files(std::string_view model_id) {
  return ocr_files_in(model_view_dir(model_id), catalog_expected_blobs(model_id));
}
std::optional<fs::path> locate_diarization_model_files(std::string_view model_id) {
  return diarization_dir_in(model_view_dir(model_id), catalog_expected_blobs(model_id));
}

bool has_uncatalogued_projector_pair(std::string_view model_id) {
  if (find_catalog_model(model_id)) return false;
  const auto dir = model_view_dir(model_id);
  if (collect_projector_candidates(dir, {}).empty()) return false;
  return !collect_weight_candidates(dir, {}).empty();
}

std::optional<fs::path> find_installed_weights_in_root(const fs::path& store_path, std::string_view name) {
  std::string stem(name);
  std::replace(stem.begin(), stem.end(), ':', '-');
  if (!is_valid_model_name(stem)) return std::nullopt;
  if (auto manifest_path = manifest_path_for(store_path, stem)) {
    if (auto manifest = read_manifest_file(*manifest_path)) {
      if (auto view = weights_layer_view_name(*manifest)) {
        const auto file = store_path / stem / *view;
        std::error_code ec;
        if (fs::is_regular_file(file, ec)) return file;
      }
    }
  }
  if (auto found = find_main_weights_in(store_path / stem, {})) return found;
  std::vector<fs::path> folders;
  std::error_code ec;
  const auto lowered = ascii_lower(stem);
  for (fs::directory_iterator it(store_path, ec), end; !ec && it != end; it.increment(ec)) {
    const auto entry_name = it->path().filename().string();
    std::error_code st_ec;
    if (!it->is_directory(st_ec) || st_ec) continue;
    if (!is_valid_utf8(entry_name) || entry_name.starts_with('.') || ascii_lower(entry_name) != lowered)
      continue;
    folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  for (const auto& folder : folders)
    if (auto found = find_main_weights_in(folder, {})) return found;
  return std::nullopt;
}

ModelArgument resolve_model_argument(std::string_view argument) {
  if (is_gguf_file_name(argument)) {
    std::error_code ec;
    if (fs::is_regular_file(fs::path(std::string(argument)), ec)) {
      if (auto refused = gguf_file_refusal(fs::path(std::string(argument))))
        return ModelArgumentError{*refused};
      return ModelFound{fs::path(std::string(argument))};
    }
    return ModelArgumentError{"模型文件不存在：" + log::shown_name(argument)};
  }
  // The files of an install or removal cut short are no installed model, whatever they hold.
  if (auto entry = find_catalog_model(argument)) {
    const bool interrupted = unfinished_in(find_model_store_path(entry->id), entry->id);
    if (auto weights = find_local_gguf(entry->id); weights && !interrupted) return ModelFound{*weights};
    if (catalog_entry_downloadable(*entry)) return ModelNotInstalled{*entry};
    return ModelArgumentError{model_not_ready_message(*entry)};
  }
  for (const auto& root : usable_store_paths()) {
    if (unfinished_in(root, argument)) continue;
    if (auto weights = find_installed_weights_in_root(root, argument)) return ModelFound{*weights};
  }
  return ModelArgumentError{fmt::format("未知模型: {}（`ardvex list` 查看精选库；或直接给 .gguf 路径）",
                                        log::shown_name(argument))};
}

}  // namespace ardvex::models
