// Which model serves a job: the requested name is trimmed and looked up in
// the fine-tuned and imported registries, the catalog and the file system;
// "default" and unknown names fall back to a configured, resident, own or
// installed catalog model and never start a download; the chosen model is
// then made resident.
//
// Invariants: every failure says whether the request was at fault, so the
// routes can answer 400 or 500; a refused path never reveals whether it exists.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ardvex/common/config.hpp"
#include "serve/worker.hpp"

namespace ardvex::serve {

inline constexpr std::string_view kNoModelNamed = "未指定 model 且无已加载模型";
inline constexpr std::string_view kNoModelForTask =
    "本机暂无{}模型——请先在 ardvex 下载/加载一个，或在请求里指定模型名";

// "default" in any ASCII case, exactly.
bool is_default_model_alias(std::string_view text);

// The model a job naming `requested` runs on, before anything is loaded;
// `fell_back` when an unknown name gave way to the default or resident model.
// A job that names no model runs on the resident one, unless that one serves
// another task kind: then it goes where "default" would.
struct JobModelChoice {
  std::string name;
  bool fell_back = false;
};
std::expected<JobModelChoice, WorkerError> choose_job_model(
    const ModelDirectory& dir, const ModelPathPolicy& policy, const std::optional<std::string>& requested,
    std::string_view task, const std::optional<std::string>& resident_id,
    const std::optional<std::string>& fallback, const std::optional<std::string>& own = std::nullopt,
    const std::optional<std::string>& last_of_task = std::nullopt,
    const std::optional<Category>* resident_kind = nullptr);

// The load time in milliseconds, or why no model could serve the job.
std::expected<uint64_t, WorkerError> ensure_model_for_job(WorkerCore& core,
                                                          const std::optional<std::string>& requested,
                                                          std::string_view task,
                                                          const std::optional<std::string>& fallback);

// A path of a regular file (links followed) that ends in ".gguf" and starts
// with the GGUF magic. Only such a file is ever probed or loaded from a
// request: a path to anything else never reaches a load (which would first
// give up the resident model) and never tells what is there.
bool names_gguf_model_file(std::string_view name);

// The model file a client means by `name`. A path that is not UTF-8 is
// listed as every document shows it, its bytes escaped (recordable_text):
// named back so, it means the file those bytes name. Any other name is
// returned as it is.
std::string model_file_spelled(const std::string& name);

// What a model is for: its catalog kind (a fine-tuned model's base's), an
// imported model's recorded kind, else what its GGUF header declares.
std::optional<Category> served_model_kind(const ModelDirectory& directory, const std::string& id);

// The task kind ("chat", "embed", "ocr", "asr" as a Category) whose jobs a
// model of `kind` serves: chat, code-agent and translation models serve chats.
std::optional<Category> task_kind_served_by(Category kind);

// Remembers `id` for the task kind it serves (nothing when that is unknown).
void remember_model_of_task(LastModelOfTask& last, const ModelDirectory& directory, const std::string& id);
// The same for a model whose kind is known already.
void remember_model_of_kind(LastModelOfTask& last, const std::string& id, std::optional<Category> kind);
std::optional<std::string> last_model_for_task(const LastModelOfTask& last, std::string_view task);

// The model that serves "default" or an unknown name: a configured default;
// the resident model, the one that last served the task (`last_of_task`),
// the server's own (`own`) or the previous model, the first of the task's
// kind; an installed catalog model of the kind; the previous or own model
// when its kind is unknown. `resident_kind`, when given, is the resident
// model's kind as looked up already (`choose_job_model` takes it too).
std::expected<std::string, WorkerError> default_model_for_task(
    const ModelDirectory& directory, std::string_view task, const std::optional<std::string>& resident_id,
    const std::optional<std::string>& fallback, const std::optional<std::string>& own = std::nullopt,
    const std::optional<std::string>& last_of_task = std::nullopt,
    const std::optional<Category>* resident_kind = nullptr);

// The refusal of an automatic download of a model of 40 GiB or more.
std::optional<std::string> refuse_oversized_auto_download(std::string_view run_id, uint64_t expected_bytes);

// The policy of a server: paths are restricted when it is open to the local
// network (`expose_lan`); the allowed roots are the models root
// (ARDVEX_MODELS_DIR or `models_dir` when absolute, else `models` in the data
// root) and the mount points of the registered volumes.
ModelPathPolicy model_path_policy_for(const Config& config, const std::filesystem::path& data_root);

// Whether `requested` is a path the policy refuses (outside the allowed roots).
bool path_refused_by_policy(const ModelPathPolicy& policy, std::string_view requested);

}  // namespace ardvex::serve
