// The inference worker: one thread that owns the resident model and runs the
// jobs of the runner one after another, and the loading, swapping and
// unloading of that model.
//
// Invariants: at most one model is resident; a swap drops the old model
// before the new one is built, and a failed swap brings the previous model
// back only from its files. Only the worker thread touches the resident model
// and its back end.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ardvex/llamacpp/backend.hpp"
#include "engine/resolution/directory.hpp"
#include "engine/resolution/resolved_model.hpp"
#include "engine/sandbox/template_sandbox.hpp"
#include "serve/worker/job.hpp"
#include "serve/worker/state.hpp"

namespace ardvex::serve {

using BackendPtr = std::unique_ptr<llamacpp::InferenceBackend>;
using BackendBuilder = std::function<std::expected<BackendPtr, std::string>(
    const std::string& name, const std::optional<std::filesystem::path>& weights)>;
using GgufGuard = std::function<std::expected<void, std::string>(const std::string& id,
                                                                 const std::filesystem::path& weights)>;
using ModelGuard = std::function<std::expected<void, std::string>(const std::string& id)>;
// The punctuated form of a transcript by the punctuation model in `dir`.
using Punctuator = std::function<std::expected<std::string, std::string>(const std::filesystem::path& dir,
                                                                         const std::string& text)>;
// Speaker turns of 16 kHz mono samples by the diarization set in `dir`.
using DiarizationRunner = std::function<std::expected<std::vector<SpeakerSegment>, std::string>(
    const std::filesystem::path& dir, std::span<const float> samples)>;
using SpeedSampleSink =
    std::function<void(const std::string& model, double tok_per_s, std::optional<double> decode_tok_per_s)>;

// Which model paths requests may name. With `restrict_paths` (the server is
// open to the local network) only paths inside `allowed_roots` are accepted,
// and the refusal never tells whether the path exists.
struct ModelPathPolicy {
  bool restrict_paths = false;
  std::vector<std::filesystem::path> allowed_roots;
};

inline constexpr std::string_view kPathRefused =
    "模型路径不在模型库或已导入模型之内：局域网开放时不接受任意文件路径";
// A name shaped like a path that is not an existing .gguf file: refused
// before anything is opened, in the same words whether or not it exists.
inline constexpr std::string_view kPathNotAModel = "模型路径须是已存在的 .gguf 模型文件";

// What the worker draws on; defaults are the real services.
struct WorkerEnv {
  std::shared_ptr<const ModelDirectory> directory;  // default: the store's directory
  BackendBuilder build_backend;                     // default: build_backend below
  // Where the models' chat templates are rendered; default: one sandbox
  // child for the worker, kept across model loads.
  std::shared_ptr<cli::sandbox::TemplateSandbox> template_sandbox;
  GgufGuard memory_guard_gguf;                      // default: the memory guard on the weights
  ModelGuard memory_guard_model;                    // default: the memory guard on the catalog sizes
  std::function<uint64_t()> now_ms = now_unix_millis;
  SpeedSampleSink record_speed_sample;  // none: samples are not written
  // Writes the samples the sink held back; called once the worker has been
  // idle for kIdleBeforeFlush. None: the sink holds nothing back.
  std::function<void()> flush_samples;
  ModelPathPolicy path_policy;
  Punctuator punctuate;               // default: the ONNX punctuation back end
  DiarizationRunner run_diarization;  // default: the diarization pipeline
};

inline constexpr std::chrono::seconds kIdleBeforeFlush{1};

// Fills the empty members of `env` with the real services.
WorkerEnv with_default_services(WorkerEnv env);

struct ResidentModel {
  std::string id;
  BackendPtr backend;
  // What it serves (served_model_kind), looked up once when it became
  // resident rather than on every job it answers.
  std::optional<Category> kind;
};

// The model that last served each task kind (Chat, Embed, Ocr, Asr), so that
// a job naming no model or one unknown here stays with the model of its own
// kind after a job of another kind made a different model resident.
using LastModelOfTask = std::map<Category, std::string>;

// The worker's own state, touched only on its thread.
struct WorkerCore {
  WorkerEnv env;
  LoadedModelSlot* slot = nullptr;  // shared with the server state
  std::optional<ResidentModel> resident;
  std::optional<std::string> default_id;  // the model resident after the previous job
  std::optional<std::string> own_id;      // the model the worker started with (`--model`)
  LastModelOfTask last_model_of_task;
};

// The llama.cpp (or ONNX) back end for a model.
// Its chat templates render in `templates`.
std::expected<BackendPtr, std::string> build_backend(const ModelDirectory& directory, const std::string& name,
                                                     const std::optional<std::filesystem::path>& weights,
                                                     std::shared_ptr<cli::sandbox::TemplateSandbox> templates);
// The sandbox a worker renders in when its environment names none.
std::shared_ptr<cli::sandbox::TemplateSandbox> default_template_sandbox();

// Makes `name` resident; the load time in milliseconds (0 when it already was).
std::expected<uint64_t, std::string> resolve_and_load(WorkerCore& core, const std::string& name);
// The same, for a model already resolved.
std::expected<uint64_t, std::string> resolve_and_load(WorkerCore& core, resolution::ResolvedModel model);

// Stores the resident id in the slot and publishes the runner status.
void set_resident_model_and_publish_status(WorkerCore& core);
void publish_admin_status(const ResidentModel* resident);

// The body of the worker thread; returns when every job sender is gone.
void run_inference_worker(JobReceiver receiver, std::optional<std::string> initial_model,
                          ActivityTime& activity, LoadedModelSlot& slot, WorkerEnv env = {});

// Starts the worker on a thread named "infer-worker".
std::thread spawn_inference_worker(JobReceiver receiver, std::optional<std::string> initial_model,
                                   ActivityTime& activity, LoadedModelSlot& slot, WorkerEnv env = {});

// Runs one job on the worker's state (the loop's step 6).
void run_worker_job(WorkerCore& core, WorkerJob& job);

}  // namespace ardvex::serve
