// The benchmark record: one file per benchmark in the data root's "bench"
// folder (pretty, one line break at the end), and its `--json` form (members
// sorted by name). Schema 4 is written; older schemas are upgraded on load
// and newer ones refused, since their members may have changed meaning.
// Summary figures are medians rounded to one decimal, halves away from zero.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "ardvex/records/codec.hpp"
#include "ardvex/records/read_error.hpp"

namespace ardvex::records {

enum class Task { Chat, Ocr, Embed, Asr, Translate };

inline constexpr std::uint32_t kBenchSchema = 4;
inline constexpr std::uint32_t kBenchPresetVersion = 2;
inline constexpr std::string_view kPeakRssNote =
    "本进程 RSS 的 100ms 采样最大值；mmap 权重与 GPU "
    "缓冲未必全额计入，故是下界，不等于「跑这个模型需要多少内存」（那看 "
    "download --check / fit）";
inline constexpr std::string_view kUnknownFileName = "(未知文件名)";

struct BuiltinMaterial {
  std::string name;  // "ocr-page" or "speech"
  std::uint32_t version = 0;
  bool operator==(const BuiltinMaterial&) const = default;
};

struct FileMaterial {
  std::string name;
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const FileMaterial&) const = default;
};

// Tagged by "source": "builtin" or "file".
struct Material : std::variant<BuiltinMaterial, FileMaterial> {
  using Base = std::variant<BuiltinMaterial, FileMaterial>;
  using Base::Base;
  bool operator==(const Material&) const = default;
};

struct ModelIdentity {
  std::string id;
  std::string backend;  // "llama.cpp", "ort" or "远端端点"
  std::optional<bool> onCpu;
  std::optional<std::uint64_t> sizeBytes;
  bool operator==(const ModelIdentity&) const = default;
};

struct EnvFingerprint {
  std::string engineVersion;
  std::string os;
  std::string arch;
  std::optional<std::string> cpu;
  std::optional<std::uint64_t> memTotalBytes;
  std::optional<std::uint64_t> memAvailableBytesAtStart;
  std::optional<std::uint64_t> cpuThreads;
  bool serveRunning = false;
  bool operator==(const EnvFingerprint&) const = default;
};

struct RunRecord {
  std::string promptKind;  // "short", "medium" or "long"
  std::uint64_t promptTokens = 0;
  std::uint64_t completionTokens = 0;
  std::optional<std::uint64_t> ttftMs;
  std::uint64_t totalMs = 0;
  std::uint64_t prefixReusedTokens = 0;
  std::optional<double> prefillTokPerS;
  std::optional<double> decodeTokPerS;
  bool operator==(const RunRecord&) const = default;
};

struct PageRecord {
  std::uint64_t totalMs = 0;
  std::uint64_t completionTokens = 0;
  bool operator==(const PageRecord&) const = default;
};

struct EmbedRecord {
  std::uint64_t totalMs = 0;
  std::uint64_t items = 0;
  bool operator==(const EmbedRecord&) const = default;
};

struct AsrRecord {
  std::uint64_t totalMs = 0;
  std::uint64_t audioMs = 0;
  std::uint64_t completionTokens = 0;
  bool operator==(const AsrRecord&) const = default;
};

struct Summary {
  std::optional<double> prefillTokPerS;
  std::map<std::string, double> prefillByPromptKind;
  std::optional<double> decodeTokPerS;
  std::optional<double> ttftMs;
  std::optional<double> msPerPage;
  std::optional<double> outputTokPerS;
  std::optional<double> msPerItem;
  std::optional<double> realtimeFactor;
  std::optional<double> msPerAudioMin;
  std::optional<double> itemsPerS;
  bool operator==(const Summary&) const = default;
};

struct BenchRecord {
  std::uint32_t schema = kBenchSchema;
  std::string preset;  // "quick" or "full"
  std::uint32_t presetVersion = kBenchPresetVersion;
  std::uint64_t startedAtMs = 0;
  Task task = Task::Chat;
  std::optional<Material> material;
  ModelIdentity model;
  std::optional<std::string> endpoint;
  EnvFingerprint env;
  std::optional<std::uint64_t> loadMs;
  std::optional<std::uint64_t> peakRssBytes;
  std::optional<std::uint64_t> baselineRssBytes;
  std::optional<std::string> peakRssNote;
  std::vector<RunRecord> runs;
  std::vector<PageRecord> pageRuns;
  std::vector<EmbedRecord> embedRuns;
  std::vector<AsrRecord> asrRuns;
  Summary summary;
  bool operator==(const BenchRecord&) const = default;
};

// --- figures ---------------------------------------------------------------

// One decimal place, halves away from zero.
double round1(double v);
// Median of the values, rounded; none without values.
std::optional<double> median_rounded(std::vector<double> values);
// Fills the run's prefill and decode rates from its counts and times.
void compute_run_rates(RunRecord& run);
// The summary of a record's runs for its task; other tasks' figures stay none.
Summary summarize(Task task, const std::vector<RunRecord>& runs, const std::vector<PageRecord>& pages,
                  const std::vector<EmbedRecord>& embeds, const std::vector<AsrRecord>& asr);

// --- files -------------------------------------------------------------------

RecordResult<BenchRecord> parse_bench_record_json(std::string_view text);
// The file content: pretty layout and one line break.
std::string bench_record_file_text(const BenchRecord& record);

struct StoredBenchRecord {
  std::string id;  // the file name without ".json"
  std::filesystem::path path;
  BenchRecord record;
};

// Reads, parses, refuses a newer schema and upgrades an old OCR record.
RecordResult<StoredBenchRecord> load_bench_record(const std::filesystem::path& path);
// The `--json` form: every object's members sorted, "recordId" added on top.
nlohmann::json attach_record_id_to_json(const StoredBenchRecord& stored);

// --- descriptors -----------------------------------------------------------

template <>
struct EnumTraits<Task> {
  static constexpr std::array<std::pair<Task, std::string_view>, 5> spellings = {{
      {Task::Chat, "chat"},
      {Task::Ocr, "ocr"},
      {Task::Embed, "embed"},
      {Task::Asr, "asr"},
      {Task::Translate, "translate"},
  }};
};

template <>
struct RecordTraits<BuiltinMaterial> {
  static constexpr std::string_view expecting = "struct variant Material::Builtin";
  static constexpr auto members = std::tuple{
      member("name", &BuiltinMaterial::name),
      member("version", &BuiltinMaterial::version),
  };
};

template <>
struct RecordTraits<FileMaterial> {
  static constexpr std::string_view expecting = "struct variant Material::File";
  static constexpr auto members = std::tuple{
      member("name", &FileMaterial::name),
      member("sha256", &FileMaterial::sha256),
      member("size", &FileMaterial::size),
  };
};

template <>
struct TaggedTraits<Material> {
  static constexpr std::string_view name = "Material";
  static constexpr std::string_view tag = "source";
  static constexpr std::array<std::string_view, 2> spellings = {"builtin", "file"};
};

template <>
struct RecordTraits<ModelIdentity> {
  using R = ModelIdentity;
  static constexpr std::string_view expecting = "struct ModelIdentity";
  static constexpr auto members = std::tuple{
      member("id", &R::id),
      member("backend", &R::backend),
      member("onCpu", &R::onCpu, kDefaulted | kOmitIfAbsent),
      member("sizeBytes", &R::sizeBytes, kDefaulted | kOmitIfAbsent),
  };
};

template <>
struct RecordTraits<EnvFingerprint> {
  using R = EnvFingerprint;
  static constexpr std::string_view expecting = "struct EnvFingerprint";
  static constexpr auto members = std::tuple{
      member("engineVersion", &R::engineVersion),
      member("os", &R::os),
      member("arch", &R::arch),
      member("cpu", &R::cpu, kDefaulted | kOmitIfAbsent),
      member("memTotalBytes", &R::memTotalBytes, kDefaulted | kOmitIfAbsent),
      member("memAvailableBytesAtStart", &R::memAvailableBytesAtStart, kDefaulted | kOmitIfAbsent),
      member("cpuThreads", &R::cpuThreads, kDefaulted | kOmitIfAbsent),
      member("serveRunning", &R::serveRunning),
  };
};

template <>
struct RecordTraits<RunRecord> {
  using R = RunRecord;
  static constexpr std::string_view expecting = "struct RunRecord";
  static constexpr auto members = std::tuple{
      member("promptKind", &R::promptKind, kDefaulted),
      member("promptTokens", &R::promptTokens),
      member("completionTokens", &R::completionTokens),
      member("ttftMs", &R::ttftMs, kDefaulted | kOmitIfAbsent),
      member("totalMs", &R::totalMs),
      member("prefixReusedTokens", &R::prefixReusedTokens, kDefaulted),
      member("prefillTokPerS", &R::prefillTokPerS, kDefaulted | kOmitIfAbsent),
      member("decodeTokPerS", &R::decodeTokPerS, kDefaulted | kOmitIfAbsent),
  };
};

template <>
struct RecordTraits<PageRecord> {
  static constexpr std::string_view expecting = "struct PageRecord";
  static constexpr auto members = std::tuple{
      member("totalMs", &PageRecord::totalMs),
      member("completionTokens", &PageRecord::completionTokens),
  };
};

template <>
struct RecordTraits<EmbedRecord> {
  static constexpr std::string_view expecting = "struct EmbedRecord";
  static constexpr auto members = std::tuple{
      member("totalMs", &EmbedRecord::totalMs),
      member("items", &EmbedRecord::items),
  };
};

template <>
struct RecordTraits<AsrRecord> {
  static constexpr std::string_view expecting = "struct AsrRecord";
  static constexpr auto members = std::tuple{
      member("totalMs", &AsrRecord::totalMs),
      member("audioMs", &AsrRecord::audioMs),
      member("completionTokens", &AsrRecord::completionTokens),
  };
};

template <>
struct RecordTraits<Summary> {
  using R = Summary;
  static constexpr std::string_view expecting = "struct Summary";
  static constexpr unsigned kFigure = kDefaulted | kOmitIfAbsent;
  static constexpr auto members = std::tuple{
      member("prefillTokPerS", &R::prefillTokPerS, kFigure),
      member("prefillByPromptKind", &R::prefillByPromptKind, kFigure),
      member("decodeTokPerS", &R::decodeTokPerS, kFigure),
      member("ttftMs", &R::ttftMs, kFigure),
      member("msPerPage", &R::msPerPage, kFigure),
      member("outputTokPerS", &R::outputTokPerS, kFigure),
      member("msPerItem", &R::msPerItem, kFigure),
      member("realtimeFactor", &R::realtimeFactor, kFigure),
      member("msPerAudioMin", &R::msPerAudioMin, kFigure),
      member("itemsPerS", &R::itemsPerS, kFigure),
  };
};

template <>
struct RecordTraits<BenchRecord> {
  using R = BenchRecord;
  static constexpr std::string_view expecting = "struct BenchRecord";
  static constexpr unsigned kWhenSet = kDefaulted | kOmitIfAbsent;
  static constexpr auto members = std::tuple{
      member("schema", &R::schema),
      member("preset", &R::preset),
      member("presetVersion", &R::presetVersion),
      member("startedAtMs", &R::startedAtMs),
      member("task", &R::task, kDefaulted),
      member("material", &R::material, kWhenSet),
      member("model", &R::model),
      member("endpoint", &R::endpoint, kWhenSet),
      member("env", &R::env),
      member("loadMs", &R::loadMs, kWhenSet),
      member("peakRssBytes", &R::peakRssBytes, kWhenSet),
      member("baselineRssBytes", &R::baselineRssBytes, kWhenSet),
      member("peakRssNote", &R::peakRssNote, kWhenSet),
      member("runs", &R::runs, kDefaulted),
      member("pageRuns", &R::pageRuns, kWhenSet),
      member("embedRuns", &R::embedRuns, kWhenSet),
      member("asrRuns", &R::asrRuns, kWhenSet),
      member("summary", &R::summary),
  };
};

}  // namespace ardvex::records
