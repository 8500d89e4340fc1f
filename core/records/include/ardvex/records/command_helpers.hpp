// Small routines that turn records into table cells, figures and decisions
// for the commands and handlers: log statistics tables, GPU landing figures,
// CUDA build choice, embeddings request limits,
// tool calls of chat requests and knowledge bases that hold on to a model. Services of other areas (size
// measuring, progress printing, id resolution) are passed in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ardvex/records/bench_records.hpp"
#include "ardvex/records/codec.hpp"
#include "ardvex/records/command_output.hpp"
#include "ardvex/records/library_output.hpp"
#include "ardvex/records/openai_requests.hpp"
#include "ardvex/records/sample_records.hpp"

namespace ardvex::records {

// --- log statistics tables -----------------------------------------------------

struct SampleStats {
  std::string label;
  std::uint64_t count = 0;
  double mean = 0.0;
  double median = 0.0;
  double stddev = 0.0;
  double min = 0.0;
  double max = 0.0;
};

struct DeviceStat {
  std::string device;
  std::uint64_t loads = 0;
  std::uint64_t landed_cpu = 0;
  std::uint64_t partial_offload = 0;
  std::optional<double> median_offloaded;
  std::optional<double> median_total;
  std::optional<double> median_free_vram_mib;
};

inline constexpr std::string_view kNoDevice = "(未解析/纯CPU)";
inline constexpr std::string_view kNoValueCell = "—";
inline constexpr std::size_t kFirstColumnWidth = 36;

using Row = std::vector<std::string>;

// label, count, then mean, median, stddev, min, max with one decimal.
Row stat_row_one_decimal(const SampleStats& s);
// As above, but mean, median, min and max without decimals (MiB values).
Row stat_row_memory(const SampleStats& s);
Row gpu_device_row(const DeviceStat& d);
// A cell wider than `width` columns keeps a head and a tail around "…".
std::string ellipsize_middle(std::string_view cell, std::size_t width);
std::vector<Row> shorten_first_column(const std::vector<Row>& rows, std::size_t width = kFirstColumnWidth);

// Per-device accumulation of GPU landings, in order of first appearance.
struct DeviceGroup {
  std::string device;
  std::uint64_t loads = 0;
  std::uint64_t landed_cpu = 0;
  std::uint64_t partial_offload = 0;
  std::vector<double> offloaded;
  std::vector<double> total;
  std::vector<double> free_vram_mib;
};
std::vector<DeviceGroup> group_gpu_samples(const std::vector<GpuStatSample>& samples);
std::vector<DeviceStat> device_stats_from_groups(const std::vector<DeviceGroup>& groups);

// model -> (sum of speeds, count); models with count 0 are left out.
std::map<std::string, double> mean_speed_per_model(
    const std::map<std::string, std::pair<double, std::uint64_t>>& sums);
// The sample with the greatest ts; among equal ones the one read last.
std::optional<GpuStatSample> latest_gpu_sample(const std::vector<GpuStatSample>& samples);

// --- CUDA build choice -----------------------------------------------------------

struct CudaVariant {
  std::uint32_t variant = 0;  // CUDA major version of the build
  std::uint32_t floor_major = 0;
  std::uint32_t floor_minor = 0;
  bool operator==(const CudaVariant&) const = default;
};
// "cuda-12.4" -> (12, 4); anything else -> none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_cuda_driver(std::string_view driver);
// The built-in table (variant 12 from driver 12.4) with index entries merged in.
std::vector<CudaVariant> cuda_variant_table(const std::vector<CudaVariant>& index_entries);
// "cuda_v<n>" of the first entry, in table order, whose driver floor the
// driver reaches; none when it reaches no floor.
std::optional<std::string> choose_cuda_build(const std::vector<CudaVariant>& table, std::string_view driver);

// --- HTTP request helpers --------------------------------------------------------

inline constexpr std::size_t kMaxEmbedInputs = 2048;
inline constexpr std::uint64_t kMaxEmbedChars = 1000000;
inline constexpr std::string_view kEmbedInputEmpty = "input 为空或含空字符串";

std::uint64_t total_input_chars(const std::vector<std::string>& inputs);
// The first limit the inputs break, as the message of a 400 answer.
std::optional<std::string> embed_inputs_refusal(const std::vector<std::string>& inputs);
inline constexpr std::string_view kEmbedTokensEmpty = "input 为空或含空的 token id 列表";
// The same for inputs given as token ids; the tokens count toward the character limit.
std::optional<std::string> embed_token_inputs_refusal(const std::vector<std::vector<std::uint32_t>>& inputs);
// Blank arguments become "{}" so that the call renders as an empty object.
std::vector<ToolCall> convert_request_tool_calls(const std::vector<openai::ReqToolCall>& calls);
// Rows by key; of rows with the same key the last one counts.
std::map<std::string, ParamRow> index_rows_by_key(const std::vector<ParamRow>& rows);

// --- statistics and model removal ------------------------------------------------

bool rate_is_less(double a, double b);

struct KbUse {
  std::int64_t id = 0;
  std::filesystem::path folder;
  std::string embed_model;
};
// `catalog_id_of` resolves a model text to a catalog model id as the catalog does.
std::vector<std::string> kb_names_using_model(
    const std::vector<KbUse>& kbs, std::string_view canonical_id, std::string_view typed,
    const std::function<std::optional<std::string>(std::string_view)>& catalog_id_of);
std::string model_in_use_error(std::string_view typed, const std::vector<std::string>& kb_names);

template <>
struct RecordTraits<SampleStats> {
  using R = SampleStats;
  static constexpr std::string_view expecting = "struct SampleStats";
  static constexpr auto members = std::tuple{
      member("label", &R::label),   member("count", &R::count),   member("mean", &R::mean),
      member("median", &R::median), member("stddev", &R::stddev), member("min", &R::min),
      member("max", &R::max),
  };
};

template <>
struct RecordTraits<DeviceStat> {
  using R = DeviceStat;
  static constexpr std::string_view expecting = "struct DeviceStat";
  static constexpr auto members = std::tuple{
      member("device", &R::device),
      member("loads", &R::loads),
      member("landed_cpu", &R::landed_cpu),
      member("partial_offload", &R::partial_offload),
      member("median_offloaded", &R::median_offloaded),
      member("median_total", &R::median_total),
      member("median_free_vram_mib", &R::median_free_vram_mib),
  };
};

}  // namespace ardvex::records
