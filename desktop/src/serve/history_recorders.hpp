// The desktop's finished runs written into the shared history store, and
// the conversation history panel's list, get and delete. History is a
// convenience: a failure prints one line on standard error and never
// reaches the user or the run being recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ardvex/history/records.hpp"

namespace ardvex::desktop {

// Opens the store, appends the run and closes it; the session id when written.
std::optional<std::int64_t> write_history_run(const history::HistoryRunInput& run);

// A transcription ("asr", "audio", "transcript") or an OCR run ("ocr",
// "image", "markdown"): the input file and the result text.
void append_desktop_history_record(const std::string& session_kind, const std::string& input_kind,
                                   const std::string& output_kind, const std::string& model,
                                   const std::filesystem::path& input_file, const std::string& output_text);
void record_translation_history(const std::string& model, const std::string& source, const std::string& translated,
                                bool to_zh, const std::string& target_language);
void record_kb_search_history(const std::string& model, const std::string& query, const std::string& result_text);
// The session a finished turn went into, else `session` as given.
std::optional<std::int64_t> record_conversation_turn(std::optional<std::int64_t> session, const std::string& kind,
                                                     const std::string& model, const std::string& user_text,
                                                     const std::string& reply_text);

std::vector<history::HistorySessionSummary> open_history_and_list_sessions(const std::string& kind,
                                                                           std::int64_t limit);
std::optional<history::HistorySessionDetail> open_history_and_get_session(std::int64_t id);
void open_history_and_delete_session(std::int64_t id);

}  // namespace ardvex::desktop
