#include "ardvex/records/command_helpers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "ardvex/common/utf8.hpp"
#include "ardvex/records/text_utils.hpp"

namespace ardvex::records {

namespace {

std::string one_decimal(double v) {
  return fmt::format("{:.1f}", v);
}
std::string no_decimals(double v) {
  return fmt::format("{:.0f}", v);
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<double> median_of(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end(), rate_is_less);
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) * 0.5;
}

// Length of the UTF-8 character starting at s[i] (1 for a stray byte).
std::size_t char_len(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return std::min(len, s.size() - i);
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// The standard deviation keeps one decimal whatever the other figures show.
Row stat_row(const SampleStats& s, std::string (*figure)(double)) {
  return {s.label,          fmt::format("{}", s.count), figure(s.mean),
          figure(s.median), one_decimal(s.stddev),      figure(s.min),
          figure(s.max)};
}

}  // namespace

Row stat_row_one_decimal(const SampleStats& s) {
  return stat_row(s, one_decimal);
}

Row stat_row_memory(const SampleStats& s) {
  return stat_row(s, no_decimals);
}

Row gpu_device_row(const DeviceStat& d) {
  std::string layers(kNoValueCell);
  if (d.median_offloaded && d.median_total) {
    layers = no_decimals(*d.median_offloaded) + "/" + no_decimals(*d.median_total);
  }
  std::string vram(kNoValueCell);
  if (d.median_free_vram_mib) vram = no_decimals(*d.median_free_vram_mib) + "MiB";
  return {d.device,
          fmt::format("{}", d.loads),
          fmt::format("{}", d.landed_cpu),
          fmt::format("{}", d.partial_offload),
          layers,
          vram};
}

std::string ellipsize_middle(std::string_view cell, std::size_t width) {
  if (display_width_narrow(cell) <= width) return std::string(cell);
  if (width == 0) return {};
  const std::size_t budget = width - 1;  // "…" takes one column
  const std::size_t head_budget = (budget + 1) / 2;
  const std::size_t tail_budget = budget - head_budget;
  std::size_t head_end = 0;
  std::size_t used = 0;
  while (head_end < cell.size()) {
    const std::size_t len = char_len(cell, head_end);
    const std::size_t w = display_width_narrow(cell.substr(head_end, len));
    if (used + w > head_budget) break;
    used += w;
    head_end += len;
  }
  std::size_t tail_start = cell.size();
  used = 0;
  while (tail_start > head_end) {
    std::size_t start = tail_start - 1;
    while (start > head_end && (static_cast<unsigned char>(cell[start]) & 0xC0) == 0x80) --start;
    const std::size_t w = display_width_narrow(cell.substr(start, tail_start - start));
    if (used + w > tail_budget) break;
    used += w;
    tail_start = start;
  }
  return std::string(cell.substr(0, head_end)) + "…" + std::string(cell.substr(tail_start));
}

std::vector<Row> shorten_first_column(const std::vector<Row>& rows, std::size_t width) {
  std::vector<Row> out = rows;
  for (Row& row : out) {
    if (!row.empty()) row[0] = ellipsize_middle(row[0], width);
  }
  return out;
}

std::vector<DeviceGroup> group_gpu_samples(const std::vector<GpuStatSample>& samples) {
  std::vector<DeviceGroup> groups;
  for (const GpuStatSample& s : samples) {
    const std::string name = s.device ? *s.device : std::string(kNoDevice);
    auto it =
        std::find_if(groups.begin(), groups.end(), [&](const DeviceGroup& g) { return g.device == name; });
    if (it == groups.end()) {
      groups.push_back(DeviceGroup{name});
      it = groups.end() - 1;
    }
    ++it->loads;
    if (s.on_cpu) ++it->landed_cpu;
    if (s.offloaded_layers && s.total_layers && *s.offloaded_layers != 0 &&
        *s.offloaded_layers < *s.total_layers) {
      ++it->partial_offload;
    }
    if (s.offloaded_layers) it->offloaded.push_back(*s.offloaded_layers);
    if (s.total_layers) it->total.push_back(*s.total_layers);
    if (s.free_vram_mib) it->free_vram_mib.push_back(static_cast<double>(*s.free_vram_mib));
  }
  return groups;
}

std::vector<DeviceStat> device_stats_from_groups(const std::vector<DeviceGroup>& groups) {
  std::vector<DeviceStat> out;
  for (const DeviceGroup& g : groups) {
    out.push_back({g.device, g.loads, g.landed_cpu, g.partial_offload, median_of(g.offloaded),
                   median_of(g.total), median_of(g.free_vram_mib)});
  }
  return out;
}

std::map<std::string, double> mean_speed_per_model(
    const std::map<std::string, std::pair<double, std::uint64_t>>& sums) {
  std::map<std::string, double> out;
  for (const auto& [model, sc] : sums) {
    if (sc.second != 0) out[model] = sc.first / static_cast<double>(sc.second);
  }
  return out;
}

std::optional<GpuStatSample> latest_gpu_sample(const std::vector<GpuStatSample>& samples) {
  std::optional<GpuStatSample> latest;
  for (const GpuStatSample& s : samples) {
    if (!latest || s.ts >= latest->ts) latest = s;
  }
  return latest;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_cuda_driver(std::string_view driver) {
  constexpr std::string_view kPrefix = "cuda-";
  if (!driver.starts_with(kPrefix)) return std::nullopt;
  driver.remove_prefix(kPrefix.size());
  const std::size_t dot = driver.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto major = parse_u32(driver.substr(0, dot));
  const auto minor = parse_u32(driver.substr(dot + 1));
  if (!major || !minor) return std::nullopt;
  return std::pair{*major, *minor};
}

std::vector<CudaVariant> cuda_variant_table(const std::vector<CudaVariant>& index_entries) {
  std::vector<CudaVariant> table = {{12, 12, 4}};
  for (const CudaVariant& e : index_entries) {
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const CudaVariant& t) { return t.variant == e.variant; });
    if (it == table.end()) {
      table.push_back(e);
    } else if (std::pair{e.floor_major, e.floor_minor} > std::pair{it->floor_major, it->floor_minor}) {
      it->floor_major = e.floor_major;
      it->floor_minor = e.floor_minor;
    }
  }
  return table;
}

std::optional<std::string> choose_cuda_build(const std::vector<CudaVariant>& table, std::string_view driver) {
  const auto version = parse_cuda_driver(driver);
  if (!version) return std::nullopt;
  // The table's order decides, not the highest major the driver could take.
  for (const CudaVariant& e : table) {
    if (std::pair{e.floor_major, e.floor_minor} <= *version) return fmt::format("cuda_v{}", e.variant);
  }
  return std::nullopt;
}

std::uint64_t total_input_chars(const std::vector<std::string>& inputs) {
  std::uint64_t total = 0;
  for (const std::string& s : inputs) {
    for (std::size_t i = 0; i < s.size(); i += char_len(s, i)) ++total;
  }
  return total;
}

std::optional<std::string> embed_inputs_refusal(const std::vector<std::string>& inputs) {
  if (inputs.empty()) return std::string(kEmbedInputEmpty);
  for (const std::string& s : inputs) {
    if (trim(s).empty()) return std::string(kEmbedInputEmpty);
  }
  if (inputs.size() > kMaxEmbedInputs) {
    return fmt::format("input 条数 {} 超过上限 {}", inputs.size(), kMaxEmbedInputs);
  }
  const std::uint64_t chars = total_input_chars(inputs);
  if (chars > kMaxEmbedChars) return fmt::format("input 总字符数 {} 超过上限 {}", chars, kMaxEmbedChars);
  return std::nullopt;
}

std::optional<std::string> embed_token_inputs_refusal(const std::vector<std::vector<std::uint32_t>>& inputs) {
  if (inputs.empty()) return std::string(kEmbedTokensEmpty);
  std::uint64_t tokens = 0;
  for (const auto& list : inputs) {
    if (list.empty()) return std::string(kEmbedTokensEmpty);
    for (const std::uint32_t id : list) {
      // The engine's token ids are 32-bit signed.
      if (id > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        return fmt::format("token id {} 超出词表范围", id);
      }
    }
    tokens += list.size();
  }
  if (inputs.size() > kMaxEmbedInputs) {
    return fmt::format("input 条数 {} 超过上限 {}", inputs.size(), kMaxEmbedInputs);
  }
  if (tokens > kMaxEmbedChars) return fmt::format("input 总 token 数 {} 超过上限 {}", tokens, kMaxEmbedChars);
  return std::nullopt;
}

std::vector<ToolCall> convert_request_tool_calls(const std::vector<openai::ReqToolCall>& calls) {
  std::vector<ToolCall> out;
  for (const openai::ReqToolCall& c : calls) {
    out.push_back({c.id, c.function.name, trim(c.function.arguments).empty() ? "{}" : c.function.arguments});
  }
  return out;
}

std::map<std::string, ParamRow> index_rows_by_key(const std::vector<ParamRow>& rows) {
  std::map<std::string, ParamRow> out;
  for (const ParamRow& r : rows) out.insert_or_assign(r.key, r);
  return out;
}

bool rate_is_less(double a, double b) {
  return a < b;
}

std::vector<std::string> kb_names_using_model(
    const std::vector<KbUse>& kbs, std::string_view canonical_id, std::string_view typed,
    const std::function<std::optional<std::string>(std::string_view)>& catalog_id_of) {
  std::vector<std::string> names;
  for (const KbUse& kb : kbs) {
    bool uses = kb.embed_model == canonical_id || kb.embed_model == typed;
    if (!uses) {
      const auto id = catalog_id_of(kb.embed_model);
      uses = id && *id == canonical_id;
    }
    if (!uses) continue;
    auto folder = kb.folder;
    if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path()) {
      folder = folder.parent_path();  // a trailing separator names the folder itself
    }
    const std::string last = folder.has_filename() ? folder.filename().string() : std::string();
    if (last.empty()) {
      names.push_back(fmt::format("#{}", kb.id));
    } else {
      // Replace what is not valid UTF-8 so that the name can be printed.
      names.push_back(to_valid_utf8(last));
    }
  }
  return names;
}

std::string model_in_use_error(std::string_view typed, const std::vector<std::string>& kb_names) {
  std::string joined;
  for (std::size_t i = 0; i < kb_names.size(); ++i) {
    if (i > 0) joined += "、";
    joined += kb_names[i];
  }
  return fmt::format("「{}」还被 {} 个知识库使用，请先删除这些知识库再删模型：{}", typed, kb_names.size(),
                     joined);
}

}  // namespace ardvex::records
