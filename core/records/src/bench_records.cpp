#include "ardvex/records/bench_records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "ardvex/records/record_io.hpp"
#include "file_text.hpp"

namespace ardvex::records {

namespace {

constexpr std::string_view kNewerSchema =
    "{} 的 schema 是 {}，本版本只认到 {}——这份记录是更新版本的 ardvex "
    "写的，按旧规则解读它可能把已经改了含义的字段读错。"
    "请升级 ardvex 后再看";
constexpr std::string_view kCannotRead = "读不到 {}：{}";
constexpr std::string_view kNotARecord = "{} 不是一份合法的跑分记录：{}";

}  // namespace

double round1(double v) {
  return std::round(v * 10.0) / 10.0;
}

std::optional<double> median_rounded(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double mid = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
  return round1(mid);
}

void compute_run_rates(RunRecord& run) {
  run.prefillTokPerS.reset();
  run.decodeTokPerS.reset();
  if (run.prefixReusedTokens == 0 && run.ttftMs && *run.ttftMs > 0 && run.promptTokens > 0) {
    run.prefillTokPerS =
        round1(static_cast<double>(run.promptTokens) / (static_cast<double>(*run.ttftMs) / 1000.0));
  }
  if (run.ttftMs && run.completionTokens >= 2 && run.totalMs > *run.ttftMs) {
    run.decodeTokPerS = round1(static_cast<double>(run.completionTokens - 1) /
                               (static_cast<double>(run.totalMs - *run.ttftMs) / 1000.0));
  }
}

Summary summarize(Task task, const std::vector<RunRecord>& runs, const std::vector<PageRecord>& pages,
                  const std::vector<EmbedRecord>& embeds, const std::vector<AsrRecord>& asr) {
  Summary s;
  switch (task) {
    case Task::Chat:
    case Task::Translate: {
      std::map<std::string, std::vector<double>> prefill_by_kind;
      std::set<std::string> kinds;
      std::vector<double> decode;
      std::vector<double> ttft;
      for (const RunRecord& run : runs) {
        kinds.insert(run.promptKind);
        if (run.prefillTokPerS) prefill_by_kind[run.promptKind].push_back(*run.prefillTokPerS);
        if (run.decodeTokPerS) decode.push_back(*run.decodeTokPerS);
        if (run.ttftMs) ttft.push_back(static_cast<double>(*run.ttftMs));
      }
      for (auto& [kind, rates] : prefill_by_kind)
        s.prefillByPromptKind[kind] = *median_rounded(std::move(rates));
      if (kinds.size() <= 1 && s.prefillByPromptKind.size() == 1) {
        s.prefillTokPerS = s.prefillByPromptKind.begin()->second;
      }
      s.decodeTokPerS = median_rounded(std::move(decode));
      s.ttftMs = median_rounded(std::move(ttft));
      break;
    }
    case Task::Ocr: {
      std::vector<double> ms;
      std::vector<double> rate;
      for (const PageRecord& p : pages) {
        ms.push_back(static_cast<double>(p.totalMs));
        if (p.totalMs > 0 && p.completionTokens > 0) {
          rate.push_back(
              round1(static_cast<double>(p.completionTokens) / (static_cast<double>(p.totalMs) / 1000.0)));
        }
      }
      s.msPerPage = median_rounded(std::move(ms));
      s.outputTokPerS = median_rounded(std::move(rate));
      break;
    }
    case Task::Embed: {
      std::vector<double> per_item;
      std::vector<double> per_second;
      for (const EmbedRecord& e : embeds) {
        if (e.items > 0) per_item.push_back(static_cast<double>(e.totalMs) / static_cast<double>(e.items));
        if (e.totalMs > 0) {
          per_second.push_back(
              round1(static_cast<double>(e.items) / (static_cast<double>(e.totalMs) / 1000.0)));
        }
      }
      s.msPerItem = median_rounded(std::move(per_item));
      s.itemsPerS = median_rounded(std::move(per_second));
      break;
    }
    case Task::Asr: {
      std::vector<double> factor;
      std::vector<double> per_minute;
      for (const AsrRecord& a : asr) {
        if (a.audioMs > 0 && a.totalMs > 0) {
          factor.push_back(static_cast<double>(a.audioMs) / static_cast<double>(a.totalMs));
        }
        if (a.audioMs > 0) {
          per_minute.push_back(static_cast<double>(a.totalMs) * 60000.0 / static_cast<double>(a.audioMs));
        }
      }
      s.realtimeFactor = median_rounded(std::move(factor));
      s.msPerAudioMin = median_rounded(std::move(per_minute));
      break;
    }
  }
  return s;
}

RecordResult<BenchRecord> parse_bench_record_json(std::string_view text) {
  return parse_record_text<BenchRecord>(text);
}

std::string bench_record_file_text(const BenchRecord& record) {
  return write_record_pretty(record) + '\n';
}

RecordResult<StoredBenchRecord> load_bench_record(const std::filesystem::path& path) {
  std::error_code ec;
  const auto bytes = read_file_bytes(path, ec);
  if (!bytes) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return ardvex::fail(RecordErrc::Io, fmt::format(fmt::runtime(kCannotRead), path.string(), ec.message()));
  }
  auto record = parse_bench_record_json(*bytes);
  if (!record) {
    return ardvex::fail(record.error().kind,
                        fmt::format(fmt::runtime(kNotARecord), path.string(), record.error().context));
  }
  if (record->schema > kBenchSchema) {
    return ardvex::fail(RecordErrc::Data,
                        fmt::format(fmt::runtime(kNewerSchema), path.string(), record->schema, kBenchSchema));
  }
  // Early OCR records had no task and kept their output rate as a decode rate.
  if (record->schema <= 1 && !record->pageRuns.empty() && record->task == Task::Chat) {
    record->task = Task::Ocr;
    record->summary.outputTokPerS = record->summary.decodeTokPerS;
    record->summary.decodeTokPerS.reset();
  }
  return StoredBenchRecord{path.stem().string(), path, std::move(*record)};
}

nlohmann::json attach_record_id_to_json(const StoredBenchRecord& stored) {
  // The written form read back as a free-form value: same members, sorted.
  auto value = parse_record_text<nlohmann::json>(write_record_compact(stored.record));
  nlohmann::json out = value ? std::move(*value) : nlohmann::json::object();
  out["recordId"] = stored.id;
  return out;
}

}  // namespace ardvex::records
