// Putting a model to work for one capability: the engine is started when it
// does not answer, asked to load the model (`serve load`), and the choice
// is recorded — as the engine's default for asr, ocr, embed and code (one
// `config set default-<key>-model`), in the desktop's own overrides for
// translate and chat. One switch at a time; a request while one runs is
// dropped. Also the scheduler poll that tells the transcription and OCR
// tabs what the engine is busy with while they wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/capability_kind.hpp"
#include "app/desktop_page.hpp"
#include "serve/engine_queries.hpp"

namespace ardvex::desktop {

class Frame;

// Shown when an imported or tuned model is picked for a kind whose choice
// is stored as the engine's default, which takes only catalog models.
inline constexpr std::string_view kEngineDefaultRefusal =
    "该能力的引擎默认暂不支持本地导入/微调模型（仅精选库模型）";

// An engine that does not answer is started and probed up to 40 × 250 ms.
inline constexpr int kSwitchProbeRetries = 40;
inline constexpr std::chrono::milliseconds kSwitchProbePause{250};
inline constexpr std::chrono::milliseconds kSchedPollInterval{600};

CapabilityTab capability_tab_of(CapabilityKind kind);

// Switches (when the model differs) and opens the capability's workspace.
void set_capability_model(Frame& frame, CapabilityKind kind, std::string model_id);
void switch_capability_model(Frame& frame, CapabilityKind kind, std::string model_id);

struct ModelSwitchResult {
  enum class DefaultWrite { NotRun, Written, Failed };
  std::optional<std::string> load_error;
  DefaultWrite default_write = DefaultWrite::NotRun;
  std::string write_error;
};

// The switch's background step. `engine_key` empty: no engine default.
ModelSwitchResult ensure_engine_and_load_model(const std::string& model_id, std::string_view engine_key,
                                               bool catalog_default,
                                               std::optional<std::uint16_t> configured_port);

void apply_model_switch_result(Frame& frame, CapabilityKind kind, const std::string& model_id,
                               bool catalog_default, ModelSwitchResult result);

// Starts the poll unless it runs; the transcription and OCR runs call it.
void start_sched_poll(Frame& frame);
// One reading in the frame; whether the poll goes on.
bool apply_sched_reading(Frame& frame, std::optional<EngineSchedView> reading);

}  // namespace ardvex::desktop
