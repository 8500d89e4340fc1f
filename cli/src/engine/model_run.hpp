// What it takes to run a model inside this process, for every command that
// does (`run`, `bench`): the model's files found, or fetched once with the
// user's consent, checked by the memory guard, and loaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ardvex/llamacpp/backend.hpp"
#include "common/command_error.hpp"
#include "engine/resolution/directory.hpp"

namespace ardvex::llamacpp {
class ModelCell;
}
namespace ardvex::resolution {
struct ResolvedModel;
}

namespace ardvex::cli {

template <class T = void>
using RunResult = CommandResult<T>;

// A failed run: `message`, or `message` caused by `cause`.
std::unexpected<CommandError> run_failure(std::string message);
std::unexpected<CommandError> run_failure(std::string message, std::string cause);

inline constexpr std::string_view kVisionEncoderLabel = "视觉编码器";
inline constexpr std::string_view kAudioEncoderLabel = "音频编码器";

// What a run reads and writes besides the model, so tests can supply them.
struct OneshotIo {
  std::istream* in = nullptr;  // standard input
  bool in_is_terminal = false;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // Answers a yes/no question on the terminal; none: the real terminal.
  std::function<RunResult<bool>(std::string_view prompt)> confirm;
};
OneshotIo standard_oneshot_io();

// Nothing: go ahead and download; else why not.
RunResult<> ensure_model_downloaded(const resolution::ModelDirectory& directory,
                                    const resolution::CatalogEntry& entry, bool yes, const OneshotIo& io);

// The weights of a GGUF model as a run finds them: a fine-tuned model's own
// file (which must exist), an imported one's, or the store's, fetched first
// when the user agrees; then the memory guard's check of the file.
RunResult<std::filesystem::path> prepare_gguf_weights(const resolution::ModelDirectory& directory,
                                                      resolution::ResolvedModel& model,
                                                      const std::string& target, bool yes,
                                                      const OneshotIo& io);

// The model with its projector (a fine-tuned model's own, else its base
// model's; a catalog or imported model's own); a missing projector fails
// naming `encoder_label`.
RunResult<std::unique_ptr<llamacpp::ModelCell>> load_gguf_with_projector(
    const resolution::ModelDirectory& directory, const resolution::ResolvedModel& model,
    const std::filesystem::path& weights, std::string_view encoder_label);

// The ONNX OCR or speech engine of a catalog model: its files located (and
// fetched once, with the user's consent, when missing), a speech model
// checked by the memory guard, then the back end built in this process.
RunResult<std::unique_ptr<llamacpp::InferenceBackend>> load_onnx_file_engine(
    const resolution::ModelDirectory& directory, const resolution::ResolvedModel& model, bool yes,
    const OneshotIo& io);

// The output-token limit and context of an OCR (`speech` false) or speech
// run of `target`: the catalog's defaults under the user's own settings.
std::pair<uint64_t, uint32_t> file_run_limits(const resolution::ModelDirectory& directory,
                                              const std::string& target, bool speech);

}  // namespace ardvex::cli
