#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/data_root.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/models/gguf_names.hpp"
#include "ardvex/models/import_scan.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/store_files.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

constexpr int kMaxScanDepth = 32;
constexpr std::string_view kOllamaModelLayer = "application/vnd.ollama.image.model";
constexpr std::string_view kHubRepoPrefix = "models--";

void collect_below(const fs::path& dir, int depth, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code status_ec;
    const fs::file_status status = it->symlink_status(status_ec);
    if (status_ec) continue;
    if (fs::is_directory(status)) {
      if (depth + 1 <= kMaxScanDepth) collect_below(it->path(), depth + 1, out);
      continue;
    }
    out.push_back(it->path());
  }
}

std::vector<std::string> components_below(const fs::path& path, const fs::path& root) {
  std::vector<std::string> parts;
  for (const auto& part : path.lexically_relative(root)) parts.push_back(part.string());
  return parts;
}

std::string trim_ascii(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(first, last - first + 1));
}

std::optional<ScannedModel> ollama_record(const fs::path& root, const fs::path& manifest,
                                          const std::vector<std::string>& parts, const ImportIdTaken& taken) {
  auto text = read_record_file(manifest);
  if (!text) return std::nullopt;
  const auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto layers = doc.find("layers");
  if (layers == doc.end() || !layers->is_array()) return std::nullopt;
  for (const auto& layer : *layers) {
    if (!layer.is_object()) continue;
    const auto media = layer.find("mediaType");
    const auto digest = layer.find("digest");
    if (media == layer.end() || !media->is_string() || media->get<std::string>() != kOllamaModelLayer)
      continue;
    if (digest == layer.end() || !digest->is_string()) continue;
    // The first model layer decides, whether or not it yields a record. A
    // digest of any other shape could climb out of the blobs folder.
    std::string name_of_blob = digest->get<std::string>();
    if (!is_ollama_layer_digest(name_of_blob)) return std::nullopt;
    std::replace(name_of_blob.begin(), name_of_blob.end(), ':', '-');
    const std::string& tag = parts[parts.size() - 1];
    const std::string& model = parts[parts.size() - 2];
    const std::string space = parts.size() >= 3 ? parts[parts.size() - 3] : std::string();
    std::string name = (space.empty() || space == "library") ? model : space + "/" + model;
    return make_scanned_model(ImportSource::Ollama, std::move(name), detect_quant_label(tag),
                              root / "blobs" / name_of_blob, taken);
  }
  return std::nullopt;
}

fs::path canonical_or_self(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  return ec ? path : resolved;
}

}  // namespace

std::string_view import_source_tag(ImportSource source) {
  static constexpr std::array<std::string_view, 4> kTags{"ollama", "lmstudio", "hf", "modelscope"};
  return kTags[static_cast<std::size_t>(source)];
}

std::string_view import_source_display_name(ImportSource source) {
  static constexpr std::array<std::string_view, 4> kNames{"ollama", "LM Studio", "HuggingFace", "ModelScope"};
  return kNames[static_cast<std::size_t>(source)];
}

bool import_source_matches(ImportSource source, std::string_view text) {
  const std::string word = ascii_lower(trim_ascii(text));
  switch (source) {
    case ImportSource::Ollama:
      return word == "ollama";
    case ImportSource::LmStudio:
      return word == "lmstudio" || word == "lm-studio" || word == "lms";
    case ImportSource::HuggingFace:
      return word == "hf" || word == "huggingface";
    case ImportSource::ModelScope:
      return word == "modelscope" || word == "ms";
  }
  return false;
}

ImportScanRoots resolve_import_scan_roots() {
  const fs::path home = resolve_home_dir();
  ImportScanRoots roots;
  if (auto v = platform::env_nonempty("OLLAMA_MODELS")) {
    roots.ollama = *v;
  } else {
    roots.ollama = home / ".ollama" / "models";
  }
  roots.lmstudio_first = home / ".lmstudio" / "models";
  roots.lmstudio_second = home / ".cache" / "lm-studio" / "models";
  if (auto v = platform::env_nonempty("HF_HUB_CACHE")) {
    roots.huggingface = *v;
  } else if (auto hf_home = platform::env_nonempty("HF_HOME")) {
    roots.huggingface = fs::path(*hf_home) / "hub";
  } else {
    roots.huggingface = home / ".cache" / "huggingface" / "hub";
  }
  if (auto v = platform::env_nonempty("MODELSCOPE_CACHE")) {
    roots.modelscope = *v;
  } else {
    roots.modelscope = home / ".cache" / "modelscope" / "hub";
  }
  return roots;
}

bool catalog_knows_id(std::string_view id) {
  return find_catalog_model(id) != nullptr;
}

std::string unique_import_id(std::string_view slug, std::string_view tag,
                             const std::function<bool(std::string_view)>& taken) {
  if (!taken(slug)) return std::string(slug);
  std::string base(slug);
  if (base.size() >= 109) {
    base.resize(108);
    while (!base.empty() && (base.back() == '-' || base.back() == '.')) base.pop_back();
  }
  if (!tag.empty()) {
    std::string tagged = base + "-" + std::string(tag);
    if (!taken(tagged)) return tagged;
    base = std::move(tagged);
  }
  for (int n = 2; n <= 999; ++n) {
    std::string numbered = base + "-" + std::to_string(n);
    if (!taken(numbered)) return numbered;
  }
  return base + "-import";
}

bool is_ollama_layer_digest(std::string_view digest) {
  constexpr std::string_view kPrefix = "sha256:";
  if (!digest.starts_with(kPrefix) || digest.size() != kPrefix.size() + 64) return false;
  return std::all_of(digest.begin() + static_cast<std::ptrdiff_t>(kPrefix.size()), digest.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<fs::path> collect_files_below(const fs::path& dir) {
  std::vector<fs::path> out;
  collect_below(dir, 0, out);
  return out;
}

std::vector<fs::path> collect_gguf_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (fs::path& p : collect_files_below(dir)) {
    const std::string ext = p.extension().string();
    if (ext.size() == 5 && equals_ignore_ascii_case(std::string_view(ext).substr(1), "gguf")) {
      out.push_back(std::move(p));
    }
  }
  return out;
}

std::optional<ScannedModel> make_scanned_model(ImportSource source, std::string name, std::string quant,
                                               const fs::path& path, const ImportIdTaken& taken) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  const fs::file_status status = fs::symlink_status(resolved, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const auto size = fs::file_size(resolved, ec);
  if (ec) return std::nullopt;
  const auto slug = slugify_run_id(name, quant);
  if (!slug) return std::nullopt;
  ScannedModel record{std::move(name), std::move(quant), path, {}, size, source};
  record.suggested_id = unique_import_id(*slug, import_source_tag(source), [&](std::string_view id) {
    return catalog_knows_id(id) || (taken && taken(id, record));
  });
  return record;
}

std::vector<ScannedModel> scan_ollama_store(const fs::path& root, const ImportIdTaken& taken) {
  std::vector<ScannedModel> out;
  const fs::path manifests = root / "manifests";
  for (const fs::path& manifest : collect_files_below(manifests)) {
    const auto parts = components_below(manifest, manifests);
    if (parts.size() < 2) continue;
    if (auto record = ollama_record(root, manifest, parts, taken)) out.push_back(std::move(*record));
  }
  return out;
}

std::vector<ScannedModel> scan_lmstudio_models(const fs::path& root, const ImportIdTaken& taken) {
  std::vector<ScannedModel> out;
  for (const fs::path& file : collect_gguf_files(root)) {
    const auto parts = components_below(file, root);
    if (parts.size() < 3) continue;
    std::string name = parts[parts.size() - 3] + "/" + parts[parts.size() - 2];
    const std::string file_name = parts.back();
    auto record = make_scanned_model(ImportSource::LmStudio, std::move(name), detect_quant_label(file_name),
                                     file, taken);
    if (record) out.push_back(std::move(*record));
  }
  return out;
}

std::vector<ScannedModel> scan_hf_hub_cache(const fs::path& root, const ImportIdTaken& taken) {
  std::vector<ScannedModel> out;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code dir_ec;
    if (!it->is_directory(dir_ec) || dir_ec) continue;
    const std::string entry = it->path().filename().string();
    if (!entry.starts_with(kHubRepoPrefix)) continue;
    const std::string rest = entry.substr(kHubRepoPrefix.size());
    const auto cut = rest.find("--");
    const std::string name =
        cut == std::string::npos ? rest : rest.substr(0, cut) + "/" + rest.substr(cut + 2);
    for (const fs::path& file : collect_gguf_files(it->path() / "snapshots")) {
      auto record = make_scanned_model(ImportSource::HuggingFace, name,
                                       detect_quant_label(file.filename().string()), file, taken);
      if (record) out.push_back(std::move(*record));
    }
  }
  return out;
}

std::vector<ScannedModel> scan_modelscope_cache(const fs::path& root, const ImportIdTaken& taken) {
  std::vector<ScannedModel> out;
  for (const fs::path& sub : {root / "models", root / "hub" / "models"}) {
    std::error_code ec;
    if (!fs::is_directory(sub, ec)) continue;
    for (const fs::path& file : collect_gguf_files(sub)) {
      const auto parts = components_below(file, sub);
      if (parts.size() < 3) continue;
      auto record = make_scanned_model(ImportSource::ModelScope, parts[0] + "/" + parts[1],
                                       detect_quant_label(parts.back()), file, taken);
      if (record) out.push_back(std::move(*record));
    }
  }
  return out;
}

std::vector<ScannedModel> scan_import_roots(const ImportScanRoots& roots, const ImportIdTaken& taken) {
  std::vector<ScannedModel> all;
  const auto append = [&all](std::vector<ScannedModel> found) {
    for (auto& r : found) all.push_back(std::move(r));
  };
  append(scan_ollama_store(roots.ollama, taken));
  append(scan_lmstudio_models(roots.lmstudio_first, taken));
  append(scan_lmstudio_models(roots.lmstudio_second, taken));
  append(scan_hf_hub_cache(roots.huggingface, taken));
  append(scan_modelscope_cache(roots.modelscope, taken));

  // The first tool in scan order keeps a file that several reach, and hub
  // snapshot links to one blob collapse into one record.
  std::vector<ScannedModel> unique;
  std::set<fs::path> seen;
  for (auto& r : all) {
    if (seen.insert(canonical_or_self(r.path)).second) unique.push_back(std::move(r));
  }
  std::stable_sort(unique.begin(), unique.end(), [](const ScannedModel& a, const ScannedModel& b) {
    if (a.suggested_id != b.suggested_id) return a.suggested_id < b.suggested_id;
    return a.path.compare(b.path) < 0;
  });
  return unique;
}

std::vector<ScannedModel> scan_third_party_model_dirs(const ImportIdTaken& taken) {
  return scan_import_roots(resolve_import_scan_roots(), taken);
}

}  // namespace ardvex::models
