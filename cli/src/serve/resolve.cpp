#include "serve/resolve.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/common/volumes.hpp"
#include "ardvex/llamacpp/gguf_probe.hpp"
#include "ardvex/llamacpp/gguf_probe_cache.hpp"
#include "ardvex/records/json_writer.hpp"
#include "serve/worker/messages.hpp"

namespace ardvex::serve {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInfer = "ardvex::infer";
constexpr std::string_view kCompanionJob =
    "模型 {} 是「字级时间戳增强」companion、非独立推理模型；转写请用 Qwen3-ASR 并加 "
    "timestamp_granularities[]=word "
    "获取字级时间戳";
constexpr std::string_view kOversized =
    "「{}」是超大模型（约 {} "
    "GB）——为避免长时间占用，后台不会自动下载；请在应用内点「下载」完成后再使用（或用 "
    "`ardvex download {}` 手动下载）。";
constexpr uint64_t kOversizedBytes = 42949672960ull;  // 40 GiB

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool path_exists(std::string_view name) {
  if (name.empty()) return false;
  std::error_code ec;
  return fs::exists(fs::path(std::string(name)), ec);
}

// The first bytes of every GGUF file.
constexpr std::string_view kGgufMagic = "GGUF";

bool starts_with_gguf_magic(const fs::path& path) {
  auto fd = platform::open_read(path);
  if (!fd) return false;
  std::array<char, kGgufMagic.size()> head{};
  size_t got = 0;
  while (got < head.size()) {
    auto n = platform::read_some(*fd, std::span<char>(head).subspan(got));
    if (!n || *n == 0) return false;
    got += *n;
  }
  return std::string_view(head.data(), head.size()) == kGgufMagic;
}

WorkerError bad_request(std::string message) {
  return WorkerError{std::move(message), std::nullopt, true};
}

// The path as it would be opened, symbolic links and ".." resolved as far as
// the path exists, so a link or a detour cannot step out of a root.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  auto absolute = fs::absolute(path, ec);
  if (ec) return path.lexically_normal();
  auto canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : canonical;
}

bool is_within(const fs::path& path, const fs::path& root) {
  const auto rel = path.lexically_relative(root);
  if (rel.empty()) return false;
  const auto first = *rel.begin();
  return first != "..";
}

// A model loaded from a path (or imported without a recorded kind) has no
// record of its kind; the file's header tells an embedding model (it
// declares pooling) from a chat model. Asked on every request that names no
// known model, so the probe is kept while the file is unchanged.
std::optional<Category> model_file_kind(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const auto probe = llamacpp::process_gguf_probe_cache().probe(path);
  if (!probe) return std::nullopt;
  // A header value out of the engine's bounds, or tensor data cut short,
  // still leaves a kind: the request goes to the model and its refused load
  // names why.
  const auto reason = llamacpp::gguf_unrunnable_reason(*probe);
  const bool load_names_it = reason && ((probe->out_of_bounds && *reason == *probe->out_of_bounds) ||
                                        *reason == llamacpp::kIncompleteFile);
  if (reason && !load_names_it) return std::nullopt;
  return llamacpp::gguf_probe_declares_pooling(*probe) ? Category::Embed : Category::Chat;
}

}  // namespace

bool is_default_model_alias(std::string_view text) {
  return equals_ignore_ascii_case(text, "default");
}

std::optional<std::string> refuse_oversized_auto_download(std::string_view run_id, uint64_t expected_bytes) {
  if (expected_bytes < kOversizedBytes) return std::nullopt;
  return fmt::format(fmt::runtime(kOversized), run_id, expected_bytes / 1000000000ull, run_id);
}

ModelPathPolicy model_path_policy_for(const Config& config, const fs::path& data_root) {
  ModelPathPolicy policy;
  policy.restrict_paths = config.expose_lan;
  fs::path models_root = data_root / "models";
  if (auto env = platform::env_nonempty("ARDVEX_MODELS_DIR"); env && fs::path(*env).is_absolute()) {
    models_root = *env;
  } else if (config.models_dir && fs::path(*config.models_dir).is_absolute()) {
    models_root = *config.models_dir;
  }
  policy.allowed_roots.push_back(models_root);
  for (const auto& volume : load_volume_registry_at(data_root).volumes) {
    if (!volume.last_mount_point.empty()) policy.allowed_roots.emplace_back(volume.last_mount_point);
  }
  return policy;
}

bool path_refused_by_policy(const ModelPathPolicy& policy, std::string_view requested) {
  if (!policy.restrict_paths || !looks_like_path(requested)) return false;
  const auto target = resolved(fs::path(std::string(requested)));
  for (const auto& root : policy.allowed_roots) {
    if (is_within(target, resolved(root))) return false;
  }
  return true;
}

bool names_gguf_model_file(std::string_view name) {
  const fs::path path{std::string(name)};
  if (!equals_ignore_ascii_case(path.extension().string(), ".gguf")) return false;
  std::error_code ec;
  return fs::is_regular_file(path, ec) && starts_with_gguf_magic(path);
}

std::string model_file_spelled(const std::string& name) {
  if (names_gguf_model_file(name)) return name;
  auto bytes = records::unrecorded_bytes(name);
  if (bytes && !is_valid_utf8(*bytes) && names_gguf_model_file(*bytes)) return std::move(*bytes);
  return name;
}

std::optional<Category> served_model_kind(const ModelDirectory& directory, const std::string& id) {
  if (auto entry = directory.find_catalog_model(id)) return entry->category;
  if (auto custom = directory.lookup_custom_model(id)) {
    if (auto base = directory.find_catalog_model(custom->base_id)) return base->category;
    return model_file_kind(custom->gguf_path);
  }
  if (auto imported = directory.lookup_imported_model(id)) {
    if (imported->category) return parse_model_category(*imported->category);
    return model_file_kind(imported->path);
  }
  return model_file_kind(fs::path(id));
}

std::optional<Category> task_kind_served_by(Category kind) {
  switch (kind) {
    case Category::Chat:
    case Category::CodeAgent:
    case Category::Translate:
      return Category::Chat;
    case Category::Embed:
    case Category::Ocr:
    case Category::Asr:
      return kind;
    case Category::Other:
      break;
  }
  return std::nullopt;
}

void remember_model_of_task(LastModelOfTask& last, const ModelDirectory& directory, const std::string& id) {
  remember_model_of_kind(last, id, served_model_kind(directory, id));
}

void remember_model_of_kind(LastModelOfTask& last, const std::string& id, std::optional<Category> kind) {
  if (!kind) return;
  if (const auto task = task_kind_served_by(*kind)) last[*task] = id;
}

std::optional<std::string> last_model_for_task(const LastModelOfTask& last, std::string_view task) {
  const auto kind = parse_task_kind(task);
  if (!kind) return std::nullopt;
  const auto it = last.find(*kind);
  if (it == last.end()) return std::nullopt;
  return it->second;
}

namespace {

// A model that serves `task` by its kind: the configured default of the task,
// then the models at hand (resident, remembered for the task, own, fallback)
// of that kind, then the installed catalog default. The models at hand come
// before the catalog: a request that names no model this machine has is
// answered by what is here, never by a download.
struct KindChoice {
  std::optional<std::string> model;
  // The models at hand with the kind each was found to be, in order.
  std::vector<std::pair<const std::optional<std::string>*, std::optional<Category>>> at_hand;
};

std::optional<Category> kind_of_resident(const ModelDirectory& directory, const std::string& resident_id,
                                         const std::optional<Category>* known) {
  return known ? *known : served_model_kind(directory, resident_id);
}

KindChoice model_of_task_kind(const ModelDirectory& directory, std::string_view task,
                              const std::optional<std::string>& resident_id,
                              const std::optional<std::string>& fallback,
                              const std::optional<std::string>& own,
                              const std::optional<std::string>& last_of_task,
                              const std::optional<Category>* resident_kind) {
  KindChoice choice;
  const auto kind = parse_task_kind(task);
  if (auto config = load_config()) {
    if (auto it = config->default_models.find(std::string(task)); it != config->default_models.end()) {
      if (directory.find_catalog_model(it->second) || directory.lookup_imported_model(it->second)) {
        choice.model = it->second;
        return choice;
      }
    }
  }
  if (resident_id)
    choice.at_hand.emplace_back(&resident_id, kind_of_resident(directory, *resident_id, resident_kind));
  // Remembered for this very task kind: it is of the kind by how it was kept.
  if (last_of_task && kind) choice.at_hand.emplace_back(&last_of_task, kind);
  for (const auto* id : {&own, &fallback}) {
    if (*id) choice.at_hand.emplace_back(id, served_model_kind(directory, **id));
  }
  if (!kind) return choice;
  for (const auto& [id, model_kind] : choice.at_hand) {
    if (model_kind == kind) {
      choice.model = **id;
      return choice;
    }
  }
  if (auto catalog_default = directory.default_catalog_model_for_task(*kind);
      catalog_default && directory.is_model_installed(*catalog_default)) {
    choice.model = *catalog_default;
  }
  return choice;
}

}  // namespace

std::expected<std::string, WorkerError> default_model_for_task(
    const ModelDirectory& directory, std::string_view task, const std::optional<std::string>& resident_id,
    const std::optional<std::string>& fallback, const std::optional<std::string>& own,
    const std::optional<std::string>& last_of_task, const std::optional<Category>* resident_kind) {
  const auto kind = parse_task_kind(task);
  KindChoice choice =
      model_of_task_kind(directory, task, resident_id, fallback, own, last_of_task, resident_kind);
  if (choice.model) return *choice.model;
  // A previous or own model of no known kind is still worth a try; the
  // resident one would have answered already, and one of another kind cannot.
  for (const auto& [id, model_kind] : choice.at_hand) {
    if (id != &resident_id && (!model_kind || !kind)) return **id;
  }
  return std::unexpected(
      bad_request(fmt::format(fmt::runtime(kNoModelForTask), kind ? task_display_label(*kind) : "可用")));
}

std::expected<JobModelChoice, WorkerError> choose_job_model(
    const ModelDirectory& dir, const ModelPathPolicy& policy, const std::optional<std::string>& requested,
    std::string_view task, const std::optional<std::string>& resident_id,
    const std::optional<std::string>& fallback, const std::optional<std::string>& own,
    const std::optional<std::string>& last_of_task, const std::optional<Category>* resident_kind) {
  const std::optional<std::string> trimmed =
      requested ? std::optional<std::string>(std::string(trim_ascii(*requested))) : std::nullopt;

  if (!trimmed || trimmed->empty()) {
    if (!resident_id) {
      // An idle server answers within the request's own kind too: the
      // remembered, own or installed model of that kind, never a guess.
      auto chosen = model_of_task_kind(dir, task, resident_id, fallback, own, last_of_task, nullptr).model;
      if (!chosen) return std::unexpected(bad_request(std::string(kNoModelNamed)));
      return JobModelChoice{std::move(*chosen), false};
    }
    // An embedding model left resident cannot answer a chat that names no model.
    const auto task_kind = parse_task_kind(task);
    const auto kind = kind_of_resident(dir, *resident_id, resident_kind);
    const auto resident_serves = kind ? task_kind_served_by(*kind) : std::nullopt;
    if (!task_kind || !resident_serves || *resident_serves == *task_kind) {
      return JobModelChoice{*resident_id, false};
    }
    auto chosen = default_model_for_task(dir, task, resident_id, fallback, own, last_of_task, resident_kind);
    if (!chosen) return std::unexpected(chosen.error());
    return JobModelChoice{*chosen, false};
  }
  if (is_default_model_alias(*trimmed)) {
    auto chosen = default_model_for_task(dir, task, resident_id, fallback, own, last_of_task, resident_kind);
    if (!chosen) return std::unexpected(chosen.error());
    return JobModelChoice{*chosen, false};
  }
  if (auto custom = dir.lookup_custom_model(*trimmed)) return JobModelChoice{custom->id, false};
  if (auto imported = dir.lookup_imported_model(*trimmed)) return JobModelChoice{imported->id, false};
  if (dir.find_catalog_model(*trimmed)) return JobModelChoice{*trimmed, false};
  const std::string path = model_file_spelled(*trimmed);
  if (path_refused_by_policy(policy, path)) return std::unexpected(bad_request(std::string(kPathRefused)));
  if (looks_like_path(path)) {
    if (names_gguf_model_file(path)) return JobModelChoice{path, false};
    return std::unexpected(bad_request(std::string(policy.restrict_paths ? kPathRefused : kPathNotAModel)));
  }
  if (!policy.restrict_paths && path_exists(path)) return JobModelChoice{path, false};
  auto chosen = default_model_for_task(dir, task, resident_id, fallback, own, last_of_task, resident_kind);
  if (!chosen) return std::unexpected(chosen.error());
  return JobModelChoice{*chosen, true};
}

std::expected<uint64_t, WorkerError> ensure_model_for_job(WorkerCore& core,
                                                          const std::optional<std::string>& requested,
                                                          std::string_view task,
                                                          const std::optional<std::string>& fallback) {
  const ModelDirectory& dir = *core.env.directory;
  const std::optional<std::string> resident_id =
      core.resident ? std::optional<std::string>(core.resident->id) : std::nullopt;
  auto choice = choose_job_model(dir, core.env.path_policy, requested, task, resident_id, fallback,
                                 core.own_id, last_model_for_task(core.last_model_of_task, task),
                                 core.resident ? &core.resident->kind : nullptr);
  if (!choice) return std::unexpected(choice.error());
  const std::string name = std::move(choice->name);
  if (choice->fell_back) {
    log::info(kInfer, "未知模型名，兜底到默认/常驻模型",
              {{"requested", std::string(trim_ascii(*requested))}, {"served", name}});
  }

  ResolvedModel model = resolve_model(dir, name);
  if (model.blocker == ModelBlocker::Companion) {
    return std::unexpected(bad_request(fmt::format(fmt::runtime(kCompanionJob), name)));
  }
  if (model.blocker == ModelBlocker::EngineTooOld) return std::unexpected(bad_request(model.blocker_text));

  const bool named_by_directory = model.source != ModelSource::Name;
  auto loaded = resolve_and_load(core, std::move(model));
  if (loaded) return *loaded;
  // Only a failed load asks whether the caller named something that exists.
  const bool known = named_by_directory || path_exists(name);
  const std::string text = fmt::format("加载模型 {} 失败: {}", name, loaded.error());
  log::warn(kInfer, text);
  return std::unexpected(WorkerError{friendly_backend_error_message(text), std::nullopt, !known});
}

}  // namespace ardvex::serve
