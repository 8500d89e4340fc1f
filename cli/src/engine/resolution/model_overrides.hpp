// The per-model overrides a command runs with: which settings key a model id
// stores them under (a catalog model under its run id, a fine-tuned or
// imported model under its own id, the keys the server reads) and the
// readers that `run` and `bench` use, which never fail and report problems
// on `err`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "ardvex/settings/model_settings.hpp"
#include "engine/resolution/directory.hpp"
#include "engine/resolution/params.hpp"

namespace ardvex::resolution {

struct ParamTarget {
  std::string key;  // settings key
  std::optional<settings::ModelSettings> factory;
  Category category = Category::Chat;
  bool operator==(const ParamTarget&) const = default;
};

// Why a model id did not resolve. `own_key` is the key its overrides still
// live under when that is known without the catalog: the id itself for a
// name nothing knows, the model's id for a fine-tuned model whose base the
// catalog lacks.
struct ParamTargetError {
  std::string message;
  std::optional<std::string> own_key;
};

std::expected<ParamTarget, ParamTargetError> resolve_param_target(std::string_view id);

std::optional<settings::ModelSettings> read_user_param_overrides(std::string_view id, std::ostream& err);
GenerationParams effective_sampling_params(std::string_view id, std::ostream& err);
std::pair<uint64_t, uint32_t> run_ocr_asr_limits(std::string_view id, bool speech, std::ostream& err);
uint32_t run_embedding_context(std::string_view id, std::ostream& err);

}  // namespace ardvex::resolution
