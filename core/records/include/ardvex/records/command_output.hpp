// `--json` documents of the capability, knowledge-base, configuration, bench
// and fine-tuning commands, and the pieces the local HTTP API puts into its
// answers. All are free-form objects (members sorted by name, absent values
// null, non-finite numbers null); builders take plain inputs and keep the
// order of their lists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/records/bench_records.hpp"
#include "ardvex/records/cloud_records.hpp"

namespace ardvex::records {

struct AbilityRow {
  std::string ability;
  bool available = false;
  std::string label;
  std::optional<std::string> model;
};
nlohmann::json abilities_document(const std::vector<AbilityRow>& rows);

// What a command that failed under `--json` prints on standard output when
// it printed no document: {"error": the failure as people read it}.
nlohmann::json command_error_document(std::string_view message);
// The body of GET /v1/abilities.
nlohmann::json abilities_route_body(const std::vector<AbilityRow>& rows);

// `serve status --json`: one compact object, members sorted. `backend` and
// `loading` stand only when the data root has a pid file;
// `port_held_elsewhere` only when this profile's engine does not run and
// another program (another profile's engine included) holds the port, which
// it names.
struct ServeStatus {
  bool running = false;
  std::optional<std::uint16_t> port;
  std::optional<std::uint16_t> held_elsewhere;
  bool from_pidfile = false;
  nlohmann::json backend;     // text or null
  nlohmann::json loaded;      // text or null
  nlohmann::json loading;     // text or null
  nlohmann::json on_cpu;      // boolean or null
  nlohmann::json load_error;  // as the engine sent it
  bool degraded = false;
};
nlohmann::json serve_status_document(const ServeStatus& status);
inline constexpr std::string_view kPortHeldElsewhereMember = "port_held_elsewhere";

enum class ParamOrigin { Builtin, Factory, User };
// "内置兜底", "出厂默认" or "用户覆盖": the same words in the text view and in --json.
std::string_view param_origin_label(ParamOrigin origin);
struct ParamRow {
  std::string key;
  ParamOrigin origin = ParamOrigin::Builtin;
  std::string value;
};
nlohmann::json model_params_document(std::string_view model, const std::vector<ParamRow>& params,
                                     const std::vector<ParamRow>& run_effective);

struct KbRow {
  std::int64_t chunks = 0;
  std::string embedModel;
  std::string folder;
  std::int64_t id = 0;
  std::string status;  // "pending", "indexing", "ready" or "failed"
};
nlohmann::json kb_list_document(const std::vector<KbRow>& rows);

struct KbEstimate {
  std::uint64_t est_chunks = 0;
  double est_seconds = 0.0;  // written rounded to the nearest integer
  std::string folder;
  std::int64_t kb = 0;
};
inline constexpr std::uint64_t kKbEstimateWarnChunks = 50000;
nlohmann::json kb_estimate_document(const std::vector<KbEstimate>& estimates);

struct KbHit {
  std::int64_t byte_len = 0;
  std::int64_t byte_offset = 0;
  std::string file;
  std::int64_t kb = 0;
  bool matchedKeyword = false;
  bool matchedVector = false;
  double score = 0.0;
  std::string snippet;
  std::optional<double> vectorScore;
};
nlohmann::json kb_search_document(std::string_view query, const std::vector<KbHit>& hits,
                                  const std::optional<nlohmann::json>& timings);
// When there is no searchable knowledge base.
nlohmann::json kb_search_empty_document();

// Printed pretty; rows in the order given (the command lists newest first).
nlohmann::json bench_list_document(const std::vector<StoredBenchRecord>& records);

inline constexpr std::string_view kUnknownBaseModel = "(未知底模)";
nlohmann::json finetune_models_document(
    const std::vector<CustomModel>& entries, const std::filesystem::path& models_root,
    const std::function<std::optional<std::string>(std::string_view base_id)>& category_of);
nlohmann::json finetune_recipes_document(const std::vector<Recipe>& recipes);
nlohmann::json job_row(const JobView& job);
nlohmann::json finetune_jobs_document(const std::vector<JobView>& jobs);

struct ValidateReport {
  std::uint64_t count = 0;
  std::vector<std::string> errors;
  std::uint64_t estimatedMc = 0;
  std::string inputKind;
  std::uint64_t minRows = 0;
  bool ok = false;
  std::string recipeId;
  std::vector<std::string> warnings;
};
nlohmann::json validate_document(const ValidateReport& report);
// Characters that count toward a job's price: string contents of every
// message of conversation rows, string elements of term pairs.
std::uint64_t dataset_chars(const std::vector<nlohmann::json>& rows);

// --- pieces of HTTP answers ----------------------------------------------------

nlohmann::json embedding_item(std::uint64_t index, const std::vector<float>& embedding);
// The same with the vector as base64 of its little-endian 32-bit floats.
nlohmann::json embedding_item_base64(std::uint64_t index, const std::vector<float>& embedding);
nlohmann::json embeddings_answer(std::string_view model, nlohmann::json items, nlohmann::json timings,
                                 std::uint64_t prompt_tokens);

struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;
};
// Each call's `index` is its position in the list.
nlohmann::json tool_call_items(const std::vector<ToolCall>& calls);

struct WordStamp {
  double start = 0.0;
  double end = 0.0;
  std::string word;
  std::optional<std::string> surface;  // written only when the recogniser gave one
};
nlohmann::json word_stamps(const std::vector<WordStamp>& words);

struct SpeakerSegment {
  double start = 0.0;
  double end = 0.0;
  std::string speaker;
};
nlohmann::json speaker_segments(const std::vector<SpeakerSegment>& segments);

// A request's tool as handed to the chat template, in the member order of a
// chat-completions tool ({"type", "function": {"name", "description",
// "parameters"}}) with the schema as the client wrote it; `schema_member` is
// "input_schema" for the messages route and "parameters" for responses.
nlohmann::ordered_json tool_definition(const nlohmann::ordered_json& request_tool,
                                       std::string_view schema_member);

}  // namespace ardvex::records
