#include "ardvex/records/command_output.hpp"

#include <bit>
#include <cmath>

#include "ardvex/records/json_reader.hpp"
#include "ardvex/records/report_records.hpp"
#include "ardvex/records/text_utils.hpp"

namespace ardvex::records {

namespace {

template <class T>
nlohmann::json opt(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

nlohmann::json param_rows(const std::vector<ParamRow>& rows) {
  nlohmann::json out = nlohmann::json::array();
  for (const ParamRow& r : rows) {
    std::string_view src = "builtin";
    if (r.origin == ParamOrigin::Factory) src = "factory";
    if (r.origin == ParamOrigin::User) src = "user";
    out.push_back(
        {{"key", r.key}, {"source", param_origin_label(r.origin)}, {"src", src}, {"value", r.value}});
  }
  return out;
}

std::size_t utf8_chars(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

}  // namespace

std::string_view param_origin_label(ParamOrigin origin) {
  switch (origin) {
    case ParamOrigin::User:
      return "用户覆盖";
    case ParamOrigin::Factory:
      return "出厂默认";
    case ParamOrigin::Builtin:
      break;
  }
  return "内置兜底";
}

nlohmann::json abilities_document(const std::vector<AbilityRow>& rows) {
  nlohmann::json list = nlohmann::json::array();
  for (const AbilityRow& r : rows) {
    list.push_back(
        {{"ability", r.ability}, {"available", r.available}, {"label", r.label}, {"model", opt(r.model)}});
  }
  return {{"abilities", std::move(list)}};
}

nlohmann::json serve_status_document(const ServeStatus& status) {
  nlohmann::json doc = {
      {"degraded", status.degraded}, {"load_error", status.load_error}, {"loaded", status.loaded},
      {"on_cpu", status.on_cpu},     {"port", opt(status.port)},        {"running", status.running},
  };
  if (status.from_pidfile) {
    doc["backend"] = status.backend;
    doc["loading"] = status.loading;
  }
  if (status.held_elsewhere) doc[std::string(kPortHeldElsewhereMember)] = *status.held_elsewhere;
  return doc;
}

nlohmann::json abilities_route_body(const std::vector<AbilityRow>& rows) {
  nlohmann::json doc = abilities_document(rows);
  doc["object"] = "abilities";
  doc["service"] = "ardvex";
  return doc;
}

nlohmann::json model_params_document(std::string_view model, const std::vector<ParamRow>& params,
                                     const std::vector<ParamRow>& run_effective) {
  return {{"model", std::string(model)},
          {"params", param_rows(params)},
          {"run_effective", param_rows(run_effective)}};
}

nlohmann::json kb_list_document(const std::vector<KbRow>& rows) {
  nlohmann::json list = nlohmann::json::array();
  for (const KbRow& r : rows) {
    list.push_back({{"chunks", r.chunks},
                    {"embedModel", r.embedModel},
                    {"folder", r.folder},
                    {"id", r.id},
                    {"status", r.status}});
  }
  return {{"kbs", std::move(list)}};
}

nlohmann::json kb_estimate_document(const std::vector<KbEstimate>& estimates) {
  nlohmann::json list = nlohmann::json::array();
  for (const KbEstimate& e : estimates) {
    list.push_back({
        {"est_chunks", e.est_chunks},
        {"est_seconds", static_cast<std::int64_t>(std::llround(e.est_seconds))},
        {"folder", e.folder},
        {"kb", e.kb},
        {"warn", e.est_chunks >= kKbEstimateWarnChunks},
    });
  }
  return {{"estimates", std::move(list)}};
}

nlohmann::json kb_search_document(std::string_view query, const std::vector<KbHit>& hits,
                                  const std::optional<nlohmann::json>& timings) {
  nlohmann::json list = nlohmann::json::array();
  for (const KbHit& h : hits) {
    list.push_back({
        {"byte_len", h.byte_len},
        {"byte_offset", h.byte_offset},
        {"file", h.file},
        {"kb", h.kb},
        {"matchedKeyword", h.matchedKeyword},
        {"matchedVector", h.matchedVector},
        {"score", h.score},
        {"snippet", h.snippet},
        {"vectorScore", opt(h.vectorScore)},
    });
  }
  nlohmann::json doc = {{"hits", std::move(list)}, {"query", std::string(query)}};
  if (timings) doc["timings"] = *timings;
  return doc;
}

nlohmann::json command_error_document(std::string_view message) {
  return {{"error", std::string(message)}};
}

nlohmann::json kb_search_empty_document() {
  return {{"hits", nlohmann::json::array()}};
}

nlohmann::json bench_list_document(const std::vector<StoredBenchRecord>& records) {
  nlohmann::json list = nlohmann::json::array();
  for (const StoredBenchRecord& s : records) {
    list.push_back({
        {"id", s.id},
        {"model", s.record.model.id},
        {"path", s.path.string()},
        {"preset", s.record.preset},
        {"presetVersion", s.record.presetVersion},
        {"recordId", s.id},
        {"startedAtMs", s.record.startedAtMs},
        {"summary", to_value(s.record.summary)},
        {"task", to_value(s.record.task)},
    });
  }
  return list;
}

nlohmann::json finetune_models_document(
    const std::vector<CustomModel>& entries, const std::filesystem::path& models_root,
    const std::function<std::optional<std::string>(std::string_view)>& category_of) {
  nlohmann::json list = nlohmann::json::array();
  for (const CustomModel& m : entries) {
    const bool unknown_base = m.base_id == kUnknownBaseModel;
    const std::filesystem::path gguf = models_root / m.id / m.gguf;
    std::error_code ec;
    list.push_back({
        {"baseId", unknown_base ? std::string() : m.base_id},
        {"bytes", m.bytes},
        {"category", unknown_base ? nlohmann::json(nullptr) : opt(category_of(m.base_id))},
        {"createdAt", m.created_at},
        {"id", m.id},
        {"installed", std::filesystem::is_regular_file(gguf, ec)},
        {"jobId", m.job_id},
        {"name", m.name},
        {"path", gguf.string()},
        {"recipeId", m.recipe_id},
    });
  }
  return {{"models", std::move(list)}};
}

nlohmann::json finetune_recipes_document(const std::vector<Recipe>& recipes) {
  nlohmann::json list = nlohmann::json::array();
  for (const Recipe& r : recipes) {
    nlohmann::json row = to_value(r);
    row.erase("mcBase");
    row.erase("mcPerKChar");
    list.push_back(std::move(row));
  }
  return {{"recipes", std::move(list)}};
}

nlohmann::json job_row(const JobView& job) {
  return to_value(job);
}

nlohmann::json finetune_jobs_document(const std::vector<JobView>& jobs) {
  return {{"jobs", to_values(jobs)}};
}

nlohmann::json validate_document(const ValidateReport& r) {
  return {
      {"count", r.count},         {"errors", r.errors},     {"estimatedMc", r.estimatedMc},
      {"inputKind", r.inputKind}, {"minRows", r.minRows},   {"ok", r.ok},
      {"recipeId", r.recipeId},   {"warnings", r.warnings},
  };
}

std::uint64_t dataset_chars(const std::vector<nlohmann::json>& rows) {
  std::uint64_t total = 0;
  for (const nlohmann::json& row : rows) {
    if (row.is_array()) {
      for (const auto& field : row) {
        if (field.is_string()) total += utf8_chars(field.get_ref<const std::string&>());
      }
    } else if (row.is_object() && row.contains("messages") && row["messages"].is_array()) {
      for (const auto& msg : row["messages"]) {
        if (msg.is_object() && msg.contains("content") && msg["content"].is_string()) {
          total += utf8_chars(msg["content"].get_ref<const std::string&>());
        }
      }
    }
  }
  return total;
}

nlohmann::json embedding_item(std::uint64_t index, const std::vector<float>& embedding) {
  nlohmann::json values = nlohmann::json::array();
  for (const float v : embedding) values.push_back(static_cast<double>(v));
  return {{"embedding", std::move(values)}, {"index", index}, {"object", "embedding"}};
}

nlohmann::json embedding_item_base64(std::uint64_t index, const std::vector<float>& embedding) {
  std::string bytes;
  bytes.reserve(embedding.size() * 4);
  for (const float v : embedding) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((bits >> shift) & 0xFFu);
  }
  return {{"embedding", base64_encode(bytes)}, {"index", index}, {"object", "embedding"}};
}

nlohmann::json embeddings_answer(std::string_view model, nlohmann::json items, nlohmann::json timings,
                                 std::uint64_t prompt_tokens) {
  return {
      {"data", std::move(items)},
      {"model", std::string(model)},
      {"object", "list"},
      {"timings", std::move(timings)},
      {"usage", {{"prompt_tokens", prompt_tokens}, {"total_tokens", prompt_tokens}}},
  };
}

nlohmann::json tool_call_items(const std::vector<ToolCall>& calls) {
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    list.push_back({
        {"function", {{"arguments", calls[i].arguments}, {"name", calls[i].name}}},
        {"id", calls[i].id},
        {"index", i},
        {"type", "function"},
    });
  }
  return list;
}

nlohmann::json word_stamps(const std::vector<WordStamp>& words) {
  nlohmann::json list = nlohmann::json::array();
  for (const WordStamp& w : words) {
    nlohmann::json item = {{"end", w.end}, {"start", w.start}, {"word", w.word}};
    if (w.surface) item["surface"] = *w.surface;
    list.push_back(std::move(item));
  }
  return list;
}

nlohmann::json speaker_segments(const std::vector<SpeakerSegment>& segments) {
  nlohmann::json list = nlohmann::json::array();
  for (const SpeakerSegment& s : segments)
    list.push_back({{"end", s.end}, {"speaker", s.speaker}, {"start", s.start}});
  return list;
}

nlohmann::ordered_json tool_definition(const nlohmann::ordered_json& request_tool,
                                       std::string_view schema_member) {
  auto copy = [&](std::string_view key) -> nlohmann::ordered_json {
    if (!request_tool.is_object()) return nullptr;
    const auto it = request_tool.find(std::string(key));
    return it == request_tool.end() ? nlohmann::ordered_json(nullptr) : *it;
  };
  nlohmann::ordered_json parameters = copy(schema_member);
  if (!request_tool.is_object() || !request_tool.contains(std::string(schema_member))) {
    parameters = {{"type", "object"}};
  }
  return {
      {"type", "function"},
      {"function",
       {{"name", copy("name")}, {"description", copy("description")}, {"parameters", std::move(parameters)}}},
  };
}

}  // namespace ardvex::records
