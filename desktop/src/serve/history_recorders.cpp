#include "serve/history_recorders.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "ardvex/common/utf8.hpp"
#include "ardvex/history/store.hpp"

namespace ardvex::desktop {
namespace {

constexpr std::size_t kSearchTitleChars = 40;

using history::HistoryArtifactInput;
using history::HistoryRunInput;

bool blank(std::string_view text) { return trim_unicode_ws(text).empty(); }

std::optional<history::HistoryStore> open_store() {
  auto store = history::open_history_store();
  if (!store) {
    fmt::print(stderr, "[history] 打开历史库失败（已忽略，不影响使用）: {}\n", store.error().context);
    return std::nullopt;
  }
  return std::move(*store);
}

history::JsonValue desktop_meta() {
  history::JsonValue meta = history::JsonValue::object();
  meta["source"] = "desktop";
  return meta;
}

HistoryArtifactInput text_artifact(std::string kind, const std::string& text) {
  return HistoryArtifactInput{std::move(kind), history::TextSource{text}, nullptr};
}

HistoryRunInput run_of(history::HistorySessionTarget session, const std::string& model, HistoryArtifactInput input,
                       HistoryArtifactInput output) {
  HistoryRunInput run;
  run.session = std::move(session);
  run.model_id = model;
  run.inputs.push_back(std::move(input));
  run.outputs.push_back(std::move(output));
  return run;
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) pos += decode_utf8_lossy(text, pos).length;
  return std::string(text.substr(0, pos));
}

}  // namespace

std::optional<std::int64_t> write_history_run(const history::HistoryRunInput& run) {
  auto store = open_store();
  if (!store) return std::nullopt;
  const auto session = history::append_history_run(*store, run);
  if (!session) {
    fmt::print(stderr, "[history] 写执行记录失败（已忽略）: {}\n", session.error().context);
    return std::nullopt;
  }
  return *session;
}

void append_desktop_history_record(const std::string& session_kind, const std::string& input_kind,
                                   const std::string& output_kind, const std::string& model,
                                   const std::filesystem::path& input_file, const std::string& output_text) {
  if (blank(output_text)) return;
  const std::string name = input_file.filename().string();
  std::optional<std::string> title;
  if (is_valid_utf8(name)) title = name;
  write_history_run(run_of(history::NewSession{session_kind, title, desktop_meta()}, model,
                           HistoryArtifactInput{input_kind, history::FileSource{input_file}, nullptr},
                           text_artifact(output_kind, output_text)));
}

void record_translation_history(const std::string& model, const std::string& source, const std::string& translated,
                                bool to_zh, const std::string& target_language) {
  if (blank(source) || blank(translated)) return;
  history::JsonValue meta = desktop_meta();
  meta["to_zh"] = to_zh;
  meta["tgt"] = target_language;
  write_history_run(run_of(history::NewSession{"translate", std::nullopt, std::move(meta)}, model,
                           text_artifact("text", source), text_artifact("translation", translated)));
}

void record_kb_search_history(const std::string& model, const std::string& query, const std::string& result_text) {
  if (blank(query)) return;
  write_history_run(run_of(history::NewSession{"search", first_chars(query, kSearchTitleChars), desktop_meta()},
                           model, text_artifact("text", query), text_artifact("text", result_text)));
}

std::optional<std::int64_t> record_conversation_turn(std::optional<std::int64_t> session, const std::string& kind,
                                                     const std::string& model, const std::string& user_text,
                                                     const std::string& reply_text) {
  if (blank(user_text) || blank(reply_text)) return session;
  history::HistorySessionTarget target = history::NewSession{kind, std::nullopt, desktop_meta()};
  if (session) target = history::ExistingSession{*session};
  const auto written = write_history_run(
      run_of(std::move(target), model, text_artifact("text", user_text), text_artifact("text", reply_text)));
  return written ? written : session;
}

std::vector<history::HistorySessionSummary> open_history_and_list_sessions(const std::string& kind,
                                                                           std::int64_t limit) {
  auto store = open_store();
  if (!store) return {};
  return history::list_history_sessions(*store, kind, limit, 0).value_or(std::vector<history::HistorySessionSummary>{});
}

std::optional<history::HistorySessionDetail> open_history_and_get_session(std::int64_t id) {
  auto store = open_store();
  if (!store) return std::nullopt;
  auto session = history::get_history_session(*store, id);
  if (!session) return std::nullopt;
  return std::move(*session);
}

void open_history_and_delete_session(std::int64_t id) {
  auto store = open_store();
  if (!store) return;
  (void)history::delete_history_session(*store, id);
}

}  // namespace ardvex::desktop
