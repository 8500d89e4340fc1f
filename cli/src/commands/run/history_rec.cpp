#include "commands/run/history_rec.hpp"

#include <fmt/format.h>

#include <limits>

#include "ardvex/common/logging.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/history/store.hpp"

namespace ardvex::cli {
namespace {

constexpr std::string_view kTarget = "ardvex::history_rec";

history::JsonValue cli_meta() {
  return history::JsonValue{{"source", "cli"}};
}

bool blank(std::string_view text) {
  return trim_unicode_ws(text).empty();
}

int64_t as_int64(uint64_t value) {
  return static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max()));
}

}  // namespace

std::optional<std::string> chat_session_kind(std::optional<resolution::Category> catalog_category) {
  if (!catalog_category) return "chat";
  switch (*catalog_category) {
    case resolution::Category::Embed:
      return std::nullopt;
    case resolution::Category::CodeAgent:
      return "code";
    case resolution::Category::Ocr:
      return "ocr";
    case resolution::Category::Asr:
      return "asr";
    case resolution::Category::Translate:
      return "translate";
    case resolution::Category::Chat:
    case resolution::Category::Other:
      return "chat";
  }
  return "chat";
}

std::optional<history::HistoryRunInput> chat_run_entry(std::optional<resolution::Category> catalog_category,
                                                       std::string_view model, std::string_view prompt,
                                                       std::string_view answer, uint64_t prompt_tokens,
                                                       uint64_t completion_tokens, uint64_t elapsed_ms) {
  const std::optional<std::string> kind = chat_session_kind(catalog_category);
  if (!kind || blank(prompt) || blank(answer)) return std::nullopt;
  history::HistoryRunInput run;
  run.session = history::NewSession{*kind, std::nullopt, cli_meta()};
  run.model_id = std::string(model);
  run.latency_ms = as_int64(elapsed_ms);
  run.prompt_tokens = as_int64(prompt_tokens);
  run.completion_tokens = as_int64(completion_tokens);
  run.inputs = {{"text", history::TextSource{std::string(prompt)}, history::JsonValue()}};
  run.outputs = {{"text", history::TextSource{std::string(answer)}, history::JsonValue()}};
  return run;
}

std::optional<history::HistoryRunInput> file_run_entry(std::string_view model, std::string_view kind,
                                                       const std::filesystem::path& input,
                                                       std::string_view output,
                                                       std::string_view output_kind) {
  if (blank(output)) return std::nullopt;
  std::optional<std::string> title;
  if (std::string name = input.filename().string(); !name.empty() && is_valid_utf8(name))
    title = std::move(name);
  history::HistoryRunInput run;
  run.session = history::NewSession{std::string(kind), std::move(title), cli_meta()};
  run.model_id = std::string(model);
  const std::string input_kind = kind == "asr" ? "audio" : "image";
  run.inputs = {{input_kind, history::FileSource{input}, history::JsonValue()}};
  run.outputs = {{std::string(output_kind), history::TextSource{std::string(output)}, history::JsonValue()}};
  return run;
}

void record_chat_run(const resolution::ModelDirectory& directory, std::string_view model, std::string_view prompt,
                     std::string_view answer, uint64_t prompt_tokens, uint64_t completion_tokens,
                     uint64_t elapsed_ms) {
  std::optional<resolution::Category> category;
  if (auto entry = directory.find_catalog_model(model)) category = entry->category;
  if (auto entry =
          chat_run_entry(category, model, prompt, answer, prompt_tokens, completion_tokens, elapsed_ms)) {
    write_history_record(*entry);
  }
}

void record_file_run(std::string_view model, std::string_view kind, const std::filesystem::path& input,
                     std::string_view output, std::string_view output_kind) {
  if (auto entry = file_run_entry(model, kind, input, output, output_kind)) write_history_record(*entry);
}

void write_history_record(const history::HistoryRunInput& entry) {
  auto store = history::open_history_store();
  if (!store) {
    log::warn(kTarget, fmt::format(fmt::runtime(kHistoryOpenFailedText), store.error().context));
    return;
  }
  if (auto appended = history::append_history_run(*store, entry); !appended) {
    log::warn(kTarget, fmt::format(fmt::runtime(kHistoryWriteFailedText), appended.error().context));
  }
}

}  // namespace ardvex::cli
