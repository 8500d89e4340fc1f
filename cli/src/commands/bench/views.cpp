#include "commands/bench/views.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "ardvex/common/data_root.hpp"
#include "ardvex/records/command_output.hpp"
#include "ardvex/records/text_utils.hpp"
#include "commands/bench/env_fingerprint.hpp"
#include "commands/bench/presets.hpp"
#include "common/text_format.hpp"

#ifndef ARDVEX_PRODUCT_URL
#error "ARDVEX_PRODUCT_URL is a build setting (see cli/cmake/bench_cmd.cmake)"
#endif

namespace ardvex::cli::bench {
namespace {

namespace fs = std::filesystem;
using records::Task;
using ordered_json = nlohmann::ordered_json;

constexpr double kGiB = 1073741824.0;
constexpr std::string_view kRemoteNotApplicable = "不适用（测的是远端服务）";
constexpr std::string_view kNoRecordsYet = "本机还没有任何跑分记录（先跑一次 `ardvex bench <模型>`）";
constexpr std::string_view kWriteFailed = "写 {} 失败：{}";
constexpr std::string_view kNamesExhausted = "导出失败：{} 下同名候选已用尽（1000 个）";
constexpr std::string_view kOutIsFolder = "{} 是一个目录，--out 要给文件名";
constexpr std::string_view kPresetDiffers =
    "两次跑分的负载不是同一份，拒绝对照：{} 是 {} v{}，{} 是 {} v{}。\npreset 哪怕只改两个字符，送进模型的 "
    "token "
    "序列就变了——拿两组不同工作量的数比出一个百分比，正是跑分最容易骗人的地方。请用同一档、同一版本各跑一次再"
    "比。";
constexpr std::string_view kTaskDiffers =
    "两次跑分不是同一类任务，拒绝对照：{} 是{}，{} 是{}。不同任务的指标不可互相解读。";
constexpr std::string_view kOneMaterial =
    "一次有素材、一次没有，拒绝对照（{} vs {}）——多半是拿两类任务的记录在比。";
constexpr std::string_view kMaterialDiffers =
    "两次跑分用的不是同一份素材，拒绝对照：{} 用的是 {}，{} 用的是 {}。\n版面密度差一倍，每页耗时就差一倍，"
    "而那与模型快慢无关。";
constexpr std::string_view kConfounded =
    "有两个以上的维同时变了——这组百分比说不清该归给哪一个。一次只变一个维（固定模型比机器，或固定机器比模型）"
    "，"
    "结论才立得住。";
constexpr std::string_view kInterference =
    "{} 那次跑分时本机 serve 守护在运行，其常驻模型占着内存与 "
    "GPU，那一侧的数偏低——这组百分比里有一部分来自干扰，"
    "不全是被比对象的差异。";
constexpr std::string_view kServeNote =
    "测速时后台还有模型常驻，占着内存和显卡——这组数可能比这台机器的真实水平偏低。";
constexpr std::string_view kMemoryNote =
    "「内存占用」是测速全程每 0.1 "
    "秒采一次、取最高的那次。它通常偏小（模型文件是按需映射进内存的，显卡那边占的也"
    "不一定算进来），也会受进程本身的基线影响。所以它回答的是「测的时候大概占了多少」，不是「跑这个模型需要多"
    "少内存」"
    "——后者看模型详情。";
constexpr std::string_view kTokenNote = "token 是模型处理文本的最小单位，中文大致 1 个字 ≈ 1～2 个 token。";
constexpr std::size_t kBarWidth = 24;

std::string dump_sorted(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string dump_ordered(const ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool write_out(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

CommandResult<> print(std::string_view text) {
  if (!write_out(text)) return refuse("写标准输出失败");
  return {};
}

std::string shortest(double v) {
  return format_text("{}", v);
}

std::string gb1(std::uint64_t bytes) {
  return format_text("{:.1f}", static_cast<double>(bytes) / kGiB);
}

std::size_t repetitions(const records::BenchRecord& r) {
  return std::max({r.runs.size(), r.pageRuns.size(), r.embedRuns.size(), r.asrRuns.size()});
}

std::string preset_label(std::string_view preset) {
  if (preset == "quick") return "标准档";
  if (preset == "full") return "完整档";
  return std::string(preset);
}

std::string kind_label(std::string_view kind) {
  if (kind == "short") return "短输入";
  if (kind == "medium") return "中等输入";
  if (kind == "long") return "长输入";
  return std::string(kind);
}

std::string os_label(std::string_view os) {
  if (os == "macos") return "macOS";
  if (os == "windows") return "Windows";
  if (os == "linux") return "Linux";
  return std::string(os);
}

bool same_material(const records::Material& a, const records::Material& b) {
  const auto* fa = std::get_if<records::FileMaterial>(&a);
  const auto* fb = std::get_if<records::FileMaterial>(&b);
  if (fa && fb) return fa->sha256 == fb->sha256;
  return !fa && !fb && a == b;
}

std::optional<double> as_real(const std::optional<std::uint64_t>& v) {
  if (!v) return std::nullopt;
  return static_cast<double>(*v);
}

std::string local_time_text(std::uint64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  if (localtime_r(&seconds, &tm) == nullptr) return "时间未知";
  return format_text("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min);
}

ordered_json side_json(const Side& s) {
  ordered_json out;
  out["id"] = s.id;
  out["model"] = s.model;
  out["backend"] = s.backend;
  if (s.onCpu) out["onCpu"] = *s.onCpu;
  out["machine"] = s.machine;
  out["engineVersion"] = s.engineVersion;
  if (s.endpoint) out["endpoint"] = *s.endpoint;
  out["serveRunning"] = s.serveRunning;
  return out;
}

ordered_json real_json(double v) {
  return std::isfinite(v) ? ordered_json(v) : ordered_json();
}

std::string verdict(const Delta& d) {
  if (!d.changePct) return "（测不出，不给变化率）";
  if (*d.changePct > 0) return d.higherIsBetter ? "↑ 更好" : "↑ 更差";
  if (*d.changePct < 0) return d.higherIsBetter ? "↓ 更差" : "↓ 更好";
  return "= 持平";
}

std::string bar(double value, double largest) {
  std::size_t filled = 0;
  if (largest > 0 && value > 0) {
    filled = static_cast<std::size_t>(std::lround(value / largest * static_cast<double>(kBarWidth)));
    filled = std::max<std::size_t>(1, std::min(filled, kBarWidth));
  }
  std::string out;
  for (std::size_t i = 0; i < kBarWidth; ++i) out += i < filled ? "█" : "░";
  return out;
}

// Creates `path` only when no file of that name exists.
int create_new(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return code == EEXIST ? EIO : code;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return errno == EEXIST ? EIO : errno;
  return 0;
}

std::string errno_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

std::uint64_t now_unix_millis() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

CommandResult<fs::path> write_to_desktop(std::string_view text) {
  const fs::path home = resolve_home_dir();
  std::error_code ec;
  const fs::path folder = fs::is_directory(home / "Desktop", ec) ? home / "Desktop" : home;
  const std::string base = format_text("ardvex-bench-{}", now_unix_millis());
  for (int n = 0; n < 1000; ++n) {
    const fs::path path = folder / (n == 0 ? base + ".txt" : format_text("{}-{}.txt", base, n));
    const int code = create_new(path, text);
    if (code == 0) return path;
    if (code != EEXIST) return refuse(kWriteFailed, path.string(), errno_text(code));
  }
  return refuse(kNamesExhausted, folder.string());
}

CommandResult<fs::path> write_to_path(const fs::path& path, std::string_view text) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return refuse(kOutIsFolder, path.string());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return refuse(kWriteFailed, path.string(), errno_text(errno));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) return refuse(kWriteFailed, path.string(), errno_text(errno));
  return path;
}

std::string key_figure(const records::BenchRecord& r) {
  const records::Summary& s = r.summary;
  switch (r.task) {
    case Task::Ocr:
      return s.msPerPage ? format_text("{:.0f} ms/页", *s.msPerPage) : std::string(kNotMeasured);
    case Task::Embed:
      return s.itemsPerS ? format_text("{} 条/s", *s.itemsPerS) : std::string(kNotMeasured);
    case Task::Asr:
      return s.realtimeFactor ? format_text("{:.1f}× 实时", *s.realtimeFactor) : std::string(kNotMeasured);
    case Task::Chat:
    case Task::Translate:
      break;
  }
  return s.decodeTokPerS ? format_text("{} tok/s 生成", *s.decodeTokPerS) : std::string(kNotMeasured);
}


}  // namespace

Side make_side(const BenchEntry& entry) {
  const records::BenchRecord& r = entry.record;
  std::vector<std::string> parts;
  parts.push_back(r.env.cpu ? *r.env.cpu : format_text("{}/{}", r.env.os, r.env.arch));
  if (r.env.memTotalBytes)
    parts.push_back(format_text("{:.0f}GB", static_cast<double>(*r.env.memTotalBytes) / kGiB));
  if (r.env.cpuThreads) parts.push_back(format_text("{}线程", *r.env.cpuThreads));
  std::string machine;
  for (std::size_t i = 0; i < parts.size(); ++i) machine += (i > 0 ? " · " : "") + parts[i];
  return Side{entry.id, r.model.id,          r.model.backend, r.model.onCpu,
              machine,  r.env.engineVersion, r.endpoint,      r.env.serveRunning};
}

Delta make_delta(std::string metric, std::optional<double> a, std::optional<double> b,
                 bool higher_is_better) {
  Delta d{std::move(metric), a, b, std::nullopt, higher_is_better};
  if (a && b && *a != 0) d.changePct = std::round((*b - *a) / *a * 1000.0) / 10.0;
  return d;
}

std::string format_side_label(const Side& side) {
  const std::string device = !side.onCpu ? "设备未知" : (*side.onCpu ? "CPU" : "GPU");
  return format_text("{} · {} · {} · {}", side.model, side.backend, device, side.machine);
}

std::string format_delta_value(std::string_view metric, const std::optional<double>& value,
                               bool side_is_remote) {
  if (value) {
    if (metric.ends_with("Bytes")) return format_text("{:.2f} GB", *value / kGiB);
    return shortest(*value);
  }
  if ((metric == "loadMs" || metric == "peakRssBytes") && side_is_remote)
    return std::string(kRemoteNotApplicable);
  return std::string(kNotMeasured);
}

std::string format_duration_ms(double ms) {
  if (ms >= 1000) return format_text("{:.1f} 秒", ms / 1000.0);
  return format_text("{:.0f} 毫秒", ms);
}

std::string pad_report_label(std::string_view label, std::string_view value) {
  const std::size_t width = records::display_width_wide(label);
  const std::size_t spaces = width < 22 ? 22 - width : 1;
  return "  " + std::string(label) + std::string(spaces, ' ') + std::string(value) + "\n";
}

CommandResult<Comparison> compare_entries(const BenchEntry& ea, const BenchEntry& eb) {
  const records::BenchRecord& a = ea.record;
  const records::BenchRecord& b = eb.record;
  if (a.preset != b.preset || a.presetVersion != b.presetVersion)
    return refuse(kPresetDiffers, ea.id, a.preset, a.presetVersion, eb.id, b.preset, b.presetVersion);
  if (a.task != b.task)
    return refuse(kTaskDiffers, ea.id, bench_task_label(a.task), eb.id, bench_task_label(b.task));
  if (a.material.has_value() != b.material.has_value()) return refuse(kOneMaterial, ea.id, eb.id);
  if (a.material && !same_material(*a.material, *b.material))
    return refuse(kMaterialDiffers, ea.id, describe_material(*a.material), eb.id,
                  describe_material(*b.material));

  Comparison c{make_side(ea), make_side(eb), {}, std::nullopt, std::nullopt, {}};
  if (c.a.model != c.b.model) c.varies.emplace_back("model");
  if (c.a.machine != c.b.machine) c.varies.emplace_back("machine");
  if (c.a.backend != c.b.backend) c.varies.emplace_back("backend");
  if (c.a.onCpu != c.b.onCpu) c.varies.emplace_back("onCpu");
  if (c.a.engineVersion != c.b.engineVersion) c.varies.emplace_back("engineVersion");
  if (c.a.endpoint != c.b.endpoint) c.varies.emplace_back("endpoint");
  if (c.varies.size() >= 2) c.confounded = std::string(kConfounded);
  if (a.env.serveRunning != b.env.serveRunning)
    c.interference = format_text(kInterference, a.env.serveRunning ? ea.id : eb.id);

  const records::Summary& sa = a.summary;
  const records::Summary& sb = b.summary;
  std::vector<Delta> all = {
      make_delta("msPerPage", sa.msPerPage, sb.msPerPage, false),
      make_delta("outputTokPerS", sa.outputTokPerS, sb.outputTokPerS, true),
      make_delta("realtimeFactor", sa.realtimeFactor, sb.realtimeFactor, true),
      make_delta("msPerAudioMin", sa.msPerAudioMin, sb.msPerAudioMin, false),
      make_delta("msPerItem", sa.msPerItem, sb.msPerItem, false),
      make_delta("itemsPerS", sa.itemsPerS, sb.itemsPerS, true),
      make_delta("decodeTokPerS", sa.decodeTokPerS, sb.decodeTokPerS, true),
      make_delta("ttftMs", sa.ttftMs, sb.ttftMs, false),
      make_delta("loadMs", as_real(a.loadMs), as_real(b.loadMs), false),
      make_delta("peakRssBytes", as_real(a.peakRssBytes), as_real(b.peakRssBytes), false),
  };
  if (!sa.prefillByPromptKind.empty() && !sb.prefillByPromptKind.empty()) {
    std::set<std::string> kinds;
    for (const auto& [kind, rate] : sa.prefillByPromptKind) kinds.insert(kind);
    for (const auto& [kind, rate] : sb.prefillByPromptKind) kinds.insert(kind);
    for (const std::string& kind : kinds) {
      const auto find = [&](const records::Summary& s) -> std::optional<double> {
        const auto it = s.prefillByPromptKind.find(kind);
        if (it == s.prefillByPromptKind.end()) return std::nullopt;
        return it->second;
      };
      all.push_back(make_delta(format_text("prefillTokPerS[{}]", kind), find(sa), find(sb), true));
    }
  } else {
    all.push_back(make_delta("prefillTokPerS", sa.prefillTokPerS, sb.prefillTokPerS, true));
  }
  for (Delta& d : all)
    if (d.a || d.b) c.deltas.push_back(std::move(d));
  return c;
}

std::string comparison_json(const Comparison& c) {
  ordered_json out;
  out["a"] = side_json(c.a);
  out["b"] = side_json(c.b);
  out["varies"] = c.varies;
  if (c.confounded) out["confounded"] = *c.confounded;
  if (c.interference) out["interference"] = *c.interference;
  out["deltas"] = ordered_json::array();
  for (const Delta& d : c.deltas) {
    ordered_json item;
    item["metric"] = d.metric;
    if (d.a) item["a"] = real_json(*d.a);
    if (d.b) item["b"] = real_json(*d.b);
    if (d.changePct) item["changePct"] = real_json(*d.changePct);
    item["higherIsBetter"] = d.higherIsBetter;
    out["deltas"].push_back(std::move(item));
  }
  return dump_ordered(out);
}

std::string comparison_text(const Comparison& c) {
  std::string out;
  out += format_text("\nA  {}  ({})\n", c.a.id, format_side_label(c.a));
  out += format_text("B  {}  ({})\n", c.b.id, format_side_label(c.b));
  if (c.varies.empty()) {
    out += "变化的维：无（同模型、同机器、同引擎版本——纯重复测量）\n";
  } else {
    std::string joined;
    for (std::size_t i = 0; i < c.varies.size(); ++i) joined += (i > 0 ? " + " : "") + c.varies[i];
    out += format_text("变化的维：{}\n", joined);
  }
  if (c.confounded) out += format_text("⚠ {}\n", *c.confounded);
  if (c.interference) out += format_text("⚠ {}\n", *c.interference);
  out += "\n";
  for (const Delta& d : c.deltas) {
    const std::string change = d.changePct ? format_text("{:+.1f}%", *d.changePct) : std::string();
    out += format_text("  {:<24} {} → {}   {}  {}\n", d.metric,
                       format_delta_value(d.metric, d.a, c.a.endpoint.has_value()),
                       format_delta_value(d.metric, d.b, c.b.endpoint.has_value()), change, verdict(d));
  }
  // The same figures drawn: each pair of bars shares one scale.
  bool header = false;
  for (const Delta& d : c.deltas) {
    if (!d.a || !d.b) continue;
    if (!header) {
      out += "\n  （条长按每项两侧中较大者等比例画出）\n";
      header = true;
    }
    const double largest = std::max(*d.a, *d.b);
    out += format_text("  {}{}\n", d.metric, d.higherIsBetter ? "（越大越好）" : "（越小越好）");
    out += format_text("    A {} {}\n", bar(*d.a, largest), format_delta_value(d.metric, d.a, false));
    out += format_text("    B {} {}\n", bar(*d.b, largest), format_delta_value(d.metric, d.b, false));
  }
  return out;
}

std::string bench_report_text(const BenchEntry& entry) {
  const records::BenchRecord& r = entry.record;
  const records::Summary& s = r.summary;
  const std::string dash(50, '-');
  const bool remote = r.endpoint.has_value();
  const std::string missing = std::string(kNotMeasured);
  const std::string missing_local = remote ? std::string(kRemoteNotApplicable) : missing;
  const std::string& m = r.model.id;
  std::string out = dash + "\n" + "ardvex 测速报告\n";
  out +=
      format_text("{} · {} · {}\n{}\n\n", m, bench_task_label(r.task), local_time_text(r.startedAtMs), dash);

  std::string p;
  if (remote) {
    p = "通过远端服务，";
  } else if (r.env.cpu) {
    p = format_text("这台 {} 上，", *r.env.cpu);
  }
  std::string headline;
  switch (r.task) {
    case Task::Ocr:
      if (s.msPerPage) {
        headline = format_text("{}{} 识别一页文档要 {}", p, m, format_duration_ms(*s.msPerPage));
      } else if (s.outputTokPerS) {
        headline = format_text("{}{} 识别时每秒出 {} 个 token（这次没测出每页耗时）", p, m,
                               shortest(*s.outputTokPerS));
      }
      break;
    case Task::Embed:
      if (s.itemsPerS) {
        headline = format_text("{}{} 每秒能向量化 {:.1f} 条文本", p, m, *s.itemsPerS);
      } else if (s.msPerItem) {
        headline =
            format_text("{}{} 向量化一条文本约 {}（这次没测出吞吐）", p, m, format_duration_ms(*s.msPerItem));
      }
      break;
    case Task::Asr:
      if (s.realtimeFactor && s.msPerAudioMin) {
        headline = format_text("{}{} 转写语音比实时快 {:.1f} 倍——1 分钟录音约 {:.1f} 秒转完", p, m,
                               *s.realtimeFactor, *s.msPerAudioMin / 1000.0);
      } else if (s.realtimeFactor) {
        headline = format_text("{}{} 转写语音比实时快 {:.1f} 倍", p, m, *s.realtimeFactor);
      } else if (s.msPerAudioMin) {
        headline = format_text("{}{} 转 1 分钟录音约要 {:.1f} 秒", p, m, *s.msPerAudioMin / 1000.0);
      }
      break;
    case Task::Chat:
    case Task::Translate:
      if (s.decodeTokPerS && s.ttftMs) {
        headline = format_text("{}{} 每秒生成 {} 个 token，等第一个字 {}", p, m, shortest(*s.decodeTokPerS),
                               format_duration_ms(*s.ttftMs));
      } else if (s.decodeTokPerS) {
        headline = format_text("{}{} 每秒生成 {} 个 token", p, m, shortest(*s.decodeTokPerS));
      } else if (s.ttftMs) {
        headline =
            format_text("{}{} 等第一个字 {}（这次没测出生成速度）", p, m, format_duration_ms(*s.ttftMs));
      }
      break;
  }
  if (headline.empty()) {
    out += "这次没有测出可用的读数——下面的条件仍如实列出，便于排查。";
  } else {
    std::vector<std::string> extras;
    if (r.loadMs)
      extras.push_back(
          format_text("模型首次载入用了 {}", format_duration_ms(static_cast<double>(*r.loadMs))));
    if (r.peakRssBytes) extras.push_back(format_text("测速过程中内存最高占到 {} GB", gb1(*r.peakRssBytes)));
    if (extras.empty()) {
      out += headline + "。";
    } else {
      std::string joined;
      for (std::size_t i = 0; i < extras.size(); ++i) joined += (i > 0 ? "，" : "") + extras[i];
      out += headline + "；" + joined + "。";
    }
  }

  out += "\n\n【测速结果】\n";
  const auto or_missing = [&](const std::optional<double>& v, auto&& shown) {
    return v ? shown(*v) : missing;
  };
  const auto duration = [](double v) { return format_duration_ms(v); };
  bool token_rate = false;
  switch (r.task) {
    case Task::Ocr:
      out += pad_report_label("每页耗时", or_missing(s.msPerPage, duration));
      out += pad_report_label("出字速度（decode）", or_missing(s.outputTokPerS, [](double v) {
                                return format_text("每秒 {} token", v);
                              }));
      token_rate = s.outputTokPerS.has_value();
      break;
    case Task::Embed:
      out += pad_report_label("每条耗时", or_missing(s.msPerItem, duration));
      out += pad_report_label(
          "吞吐", or_missing(s.itemsPerS, [](double v) { return format_text("每秒 {:.1f} 条", v); }));
      break;
    case Task::Asr:
      out += pad_report_label("转写速度（RTF）", or_missing(s.realtimeFactor, [](double v) {
                                return format_text("比实时快 {:.1f} 倍", v);
                              }));
      out += pad_report_label("1 分钟录音", or_missing(s.msPerAudioMin, [](double v) {
                                return format_text("要转 {:.1f} 秒", v / 1000.0);
                              }));
      break;
    case Task::Chat:
    case Task::Translate:
      out += pad_report_label("等第一个字（TTFT）", or_missing(s.ttftMs, duration));
      out += pad_report_label("生成速度（decode）", or_missing(s.decodeTokPerS, [](double v) {
                                return format_text("每秒 {} token", v);
                              }));
      for (const auto& [kind, rate] : s.prefillByPromptKind)
        out += pad_report_label("读入速度（prefill）",
                                format_text("每秒 {} token（{}）", rate, kind_label(kind)));
      token_rate = s.decodeTokPerS.has_value() || !s.prefillByPromptKind.empty();
      break;
  }
  out += pad_report_label("首次加载",
                          r.loadMs ? format_duration_ms(static_cast<double>(*r.loadMs)) : missing_local);
  out += pad_report_label(
      "内存占用", r.peakRssBytes ? format_text("{} GB（峰值）", gb1(*r.peakRssBytes)) : missing_local);

  out += "\n【怎么测的】\n";
  out += pad_report_label("测试负载", format_text("{}（v{}）· 跑 {} 次取中间值", preset_label(r.preset),
                                                  r.presetVersion, repetitions(r)));
  if (r.material) out += pad_report_label("测试素材", describe_material(*r.material));
  if (remote) {
    out += pad_report_label("远端服务", *r.endpoint);
  } else {
    out += pad_report_label("运行方式",
                            !r.model.onCpu ? "未知" : (*r.model.onCpu ? "CPU（没用上显卡）" : "GPU 加速"));
  }

  out += remote ? "\n【从哪台机器发起】\n" : "\n【在什么机器上】\n";
  if (r.env.cpu) out += pad_report_label("芯片", *r.env.cpu);
  if (r.env.memTotalBytes) out += pad_report_label("内存", format_text("{} GB", gb1(*r.env.memTotalBytes)));
  if (r.env.cpuThreads) out += pad_report_label("线程", std::to_string(*r.env.cpuThreads));
  out += pad_report_label("系统", os_label(r.env.os));
  if (remote) out += pad_report_label("模型实际跑在", "远端服务上（那台机器的配置我们无从得知）");

  std::vector<std::string_view> notes;
  if (r.env.serveRunning) notes.push_back(kServeNote);
  if (r.peakRssBytes) notes.push_back(kMemoryNote);
  if (token_rate) notes.push_back(kTokenNote);
  if (!notes.empty()) {
    out += "\n【读这组数之前】\n";
    for (std::string_view note : notes) out += format_text("  · {}\n", note);
  }
  out += "\n" + dash + "\n";
  out += format_text("由 ardvex {} 测得 · 记录 {}\n", r.env.engineVersion, entry.id);
  out += format_text("Lumeri模型 · {}\n{}\n", ARDVEX_PRODUCT_URL, dash);
  return out;
}

CommandResult<> print_bench_summary(bool json) {
  auto listed = list_bench_records();
  if (!listed) return std::unexpected(listed.error());
  if (json) return print(dump_sorted(records::bench_list_document(*listed)));
  if (listed->empty()) return print("还没有跑分记录。先跑一次：ardvex bench <模型>\n");
  std::string out = format_text("跑分记录（{} 条，新的在前）：\n\n", listed->size());
  for (const BenchEntry& e : *listed) {
    out += format_text("  {}\n    {} · {} v{} · {} · {}\n", e.id, e.record.model.id, e.record.preset,
                       e.record.presetVersion, bench_task_label(e.record.task), key_figure(e.record));
  }
  out += "\n对照两次：ardvex bench compare <记录 id> <记录 id>\n";
  return print(out);
}

CommandResult<> show_bench_report(const std::optional<std::string>& record, const ExportTarget& target,
                                  bool json) {
  BenchEntry entry;
  if (record) {
    auto found = find_bench_record(*record);
    if (!found) return std::unexpected(found.error());
    entry = std::move(*found);
  } else {
    auto listed = list_bench_records();
    if (!listed) return std::unexpected(listed.error());
    if (listed->empty()) return refuse(kNoRecordsYet);
    entry = std::move(listed->front());
  }
  const std::string text = bench_report_text(entry);
  std::optional<fs::path> written;
  if (std::holds_alternative<ToDesktopFolder>(target)) {
    auto path = write_to_desktop(text);
    if (!path) return std::unexpected(path.error());
    written = *path;
  } else if (const auto* file = std::get_if<std::string>(&target)) {
    auto path = write_to_path(fs::path(*file), text);
    if (!path) return std::unexpected(path.error());
    written = *path;
  }
  if (json) {
    const nlohmann::json out = {{"path", written ? nlohmann::json(written->string()) : nlohmann::json()},
                                {"recordId", entry.id},
                                {"text", text}};
    return print(dump_sorted(out));
  }
  if (written) return print(format_text("已导出：{}\n", written->string()));
  return print(text);
}

CommandResult<> bench_compare_records(std::string_view a, std::string_view b, bool json) {
  auto ea = find_bench_record(a);
  if (!ea) return std::unexpected(ea.error());
  auto eb = find_bench_record(b);
  if (!eb) return std::unexpected(eb.error());
  auto comparison = compare_entries(*ea, *eb);
  if (!comparison) return std::unexpected(comparison.error());
  return print(json ? comparison_json(*comparison) : comparison_text(*comparison));
}

}  // namespace ardvex::cli::bench
