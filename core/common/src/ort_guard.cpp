#include "ardvex/common/ort_guard.hpp"

#include <fmt/format.h>
#include <onnxruntime_c_api.h>

#include <charconv>
#include <limits>
#include <mutex>
#include <optional>

#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"

namespace ardvex {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "ardvex::infer";
constexpr std::string_view kUnusableText =
    "本机的 ONNX Runtime "
    "组件加载不了，依赖它的识别、说话人分离等功能不可用（其余功能不受影响）。若系统版本较低（macOS "
    "需 13.4 及以上）请先升级系统，否则重装本应用即可修复。";
constexpr std::string_view kLoadFailedLog =
    "ONNX Runtime 动态库加载失败——依赖它的 OCR/ASR/标点/说话人分离将不可用";
constexpr std::string_view kNullBaseLog =
    "ONNX Runtime 的 OrtGetApiBase 返回空——依赖它的 OCR/ASR/标点/说话人分离将不可用";
constexpr std::string_view kTooOldLog = "ONNX Runtime 版本过旧——依赖它的 OCR/ASR/标点/说话人分离将不可用";

uint32_t parse_component(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return 0;
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

OrtProbeResult unusable(const fs::path& library, std::string_view error) {
  log::warn(kLogTarget, kLoadFailedLog, {{"path", library.string()}, {"error", std::string(error)}});
  return fail(OrtProbeErrc::Unusable, std::string(kUnusableText));
}

}  // namespace

std::string onnx_runtime_unusable_text() {
  return std::string(kUnusableText);
}

std::string onnx_runtime_too_old_text(std::string_view version, uint32_t required_minor) {
  return fmt::format(
      "本机的 ONNX Runtime "
      "组件版本过旧（{}），依赖它的识别、说话人分离等功能不可用（其余功能不受影响）。重装本应用即可修复；"
      "若你自行设过 ORT_DYLIB_PATH，请指向 {}.{} 及以上的版本。",
      version, kOrtRequiredMajor, required_minor);
}

OrtVersion parse_ort_version(std::string_view text) {
  OrtVersion v;
  const size_t dot = text.find('.');
  v.major = parse_component(text.substr(0, dot));
  if (dot != std::string_view::npos) {
    std::string_view rest = text.substr(dot + 1);
    v.minor = parse_component(rest.substr(0, rest.find('.')));
  }
  return v;
}

fs::path resolve_onnx_runtime_path() {
  fs::path p = std::string(platform::onnxruntime_library_name());
  if (auto v = platform::env_nonempty("ORT_DYLIB_PATH"); v && is_valid_utf8(*v)) p = *v;
  if (p.is_absolute()) return p;
  if (auto dir = platform::executable_dir()) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*dir / p, ec))) return *dir / p;
  }
  return p;
}

OrtProbeResult probe_onnx_runtime(const fs::path& library, uint32_t required_minor) {
  auto lib = platform::SharedLibrary::open(library);
  if (!lib) return unusable(library, lib.error());
  auto entry = lib->symbol("OrtGetApiBase");
  if (!entry) return unusable(library, entry.error());

  using GetApiBase = const OrtApiBase* (*)();
  const OrtApiBase* base = reinterpret_cast<GetApiBase>(*entry)();
  if (base == nullptr) {
    log::warn(kLogTarget, kNullBaseLog, {{"path", library.string()}});
    return fail(OrtProbeErrc::Unusable, std::string(kUnusableText));
  }
  const char* raw = base->GetVersionString ? base->GetVersionString() : nullptr;
  const std::string version = to_valid_utf8(raw ? std::string_view(raw) : std::string_view());
  const OrtVersion v = parse_ort_version(version);
  // Major first: a 2.x library is newer than any 1.x, whatever its minor.
  const bool too_old =
      v.major < kOrtRequiredMajor || (v.major == kOrtRequiredMajor && v.minor < required_minor);
  if (too_old) {
    log::warn(kLogTarget, kTooOldLog,
              {{"path", library.string()},
               {"version", version},
               {"required_minor", std::to_string(required_minor)}});
    return fail(OrtProbeErrc::TooOld, onnx_runtime_too_old_text(version, required_minor));
  }
  lib->leak();
  return {};
}

OrtProbeResult onnx_runtime_probe_result(uint32_t required_minor) {
  static std::once_flag once;
  static std::optional<OrtProbeResult> outcome;
  std::call_once(once, [required_minor] {
    outcome.emplace(probe_onnx_runtime(resolve_onnx_runtime_path(), required_minor));
  });
  return *outcome;
}

void init_ort_dylib_path_env() {
  if (platform::env_value("ORT_DYLIB_PATH")) return;
  auto dir = platform::executable_dir();
  if (!dir) return;
  const fs::path candidate = *dir / std::string(platform::onnxruntime_library_name());
  std::error_code ec;
  if (fs::is_regular_file(candidate, ec)) platform::set_env_if_unset("ORT_DYLIB_PATH", candidate.string());
}

}  // namespace ardvex
