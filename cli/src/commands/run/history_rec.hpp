// Recording of one-shot runs in the history store, so that runs made on the
// command line appear in the same history as the desktop's. Each recorded
// run is a new session with meta {"source":"cli"}: a user message with the
// input and an assistant message with the model argument and the output.
//
// Invariant: recording is best effort. It never changes a run's outcome or
// output; a store that cannot be opened or written only logs a warning
// under `ardvex::history_rec`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ardvex/history/records.hpp"
#include "engine/resolution/directory.hpp"

namespace ardvex::cli {

inline constexpr std::string_view kHistoryOpenFailedText = "打开历史库失败（已忽略）: {}";
inline constexpr std::string_view kHistoryWriteFailedText = "写执行记录失败（已忽略，不影响本次结果）: {}";

// The session kind of a text run by the model's catalog category: "code",
// "ocr", "asr", "translate", else "chat"; nothing for embedding models,
// whose runs are not recorded.
std::optional<std::string> chat_session_kind(std::optional<resolution::Category> catalog_category);

// The entry of a text run; nothing when it is not to be recorded (an
// embedding model, or a prompt or answer that is blank).
std::optional<history::HistoryRunInput> chat_run_entry(std::optional<resolution::Category> catalog_category,
                                                       std::string_view model, std::string_view prompt,
                                                       std::string_view answer, uint64_t prompt_tokens,
                                                       uint64_t completion_tokens, uint64_t elapsed_ms);
// The entry of an OCR ("ocr") or speech ("asr") run on a file; nothing when
// the output is blank.
std::optional<history::HistoryRunInput> file_run_entry(std::string_view model, std::string_view kind,
                                                       const std::filesystem::path& input,
                                                       std::string_view output, std::string_view output_kind);

void record_chat_run(const resolution::ModelDirectory& directory, std::string_view model, std::string_view prompt,
                     std::string_view answer, uint64_t prompt_tokens, uint64_t completion_tokens,
                     uint64_t elapsed_ms);
void record_file_run(std::string_view model, std::string_view kind, const std::filesystem::path& input,
                     std::string_view output, std::string_view output_kind);
// Opens the store, appends the entry and closes the store.
void write_history_record(const history::HistoryRunInput& entry);

}  // namespace ardvex::cli
