#include "engine/trial/trial_child.hpp"

#include <fmt/format.h>
#include <sys/types.h>

#include <charconv>
#include <cstdio>
#include <vector>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/file_stamp.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/llamacpp/trial_decode.hpp"
#include "engine/trial/trial_child_protocol.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;

// One file of the trial, open, under the name the engine is to open.
struct OpenedFile {
  platform::UniqueFd fd;
  fs::path path;
};

enum class Opening { Opened, Changed, Failed };

Opening open_stamped(const fs::path& path, const std::optional<std::string>& stamp_text, OpenedFile& out,
                     std::string& why) {
  auto fd = platform::open_read(path);
  if (!fd) {
    why = fmt::format("无法打开 {}：{}", path.string(), fd.error().message());
    return Opening::Failed;
  }
  if (stamp_text) {
    const auto expected = parse_trial_stamp_text(*stamp_text);
    const auto found = platform::file_stamp(*fd);
    if (!expected || !found || *expected != *found) return Opening::Changed;
  }
  out.fd = std::move(*fd);
  out.path = path;
  return Opening::Opened;
}

std::string with_real_names(std::string text, const std::vector<const OpenedFile*>& files) {
  for (const OpenedFile* file : files) {
    if (file->fd.valid())
      text = name_opened_file(std::move(text), platform::open_file_name(file->fd), file->path);
  }
  return text;
}

int say(int status, const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return status;
}

}  // namespace

std::string trial_stamp_text(const platform::FileStamp& stamp) {
  return fmt::format("{}:{}:{}:{}:{}", stamp.device, stamp.inode, stamp.size, stamp.modified_ns,
                     stamp.changed_ns);
}

std::optional<platform::FileStamp> parse_trial_stamp_text(std::string_view text) {
  platform::FileStamp stamp;
  const auto field = [&text](auto& value, bool last) {
    const auto colon = text.find(':');
    if (last == (colon != std::string_view::npos)) return false;
    const std::string_view digits = text.substr(0, colon);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return false;
    text.remove_prefix(last ? text.size() : colon + 1);
    return true;
  };
  if (!field(stamp.device, false) || !field(stamp.inode, false) || !field(stamp.size, false) ||
      !field(stamp.modified_ns, false) || !field(stamp.changed_ns, true)) {
    return std::nullopt;
  }
  return stamp;
}

std::string name_opened_file(std::string text, const fs::path& opened_as, const fs::path& path) {
  const std::string from = opened_as.string();
  const std::string to = path.string();
  if (from.empty()) return text;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::optional<long> trial_parent_pid() {
  const auto text = platform::env_value(kTrialParentPidEnv);
  if (!text) return std::nullopt;
  long pid = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), pid);
  if (ec != std::errc() || end != text->data() + text->size() || pid <= 0) return std::nullopt;
  return pid;
}

int run_trial_load(const TrialLoadRequest& request) {
  // Killed with its parent, so a trial never outlives what asked for it.
  if (request.parent && !platform::end_with_parent(static_cast<pid_t>(*request.parent)))
    return say(kTrialCouldNotRunExit, fmt::format("父进程 {} 已退出，不再试运行", *request.parent));

  std::string why;
  OpenedFile model;
  switch (open_stamped(request.model, request.model_stamp, model, why)) {
    case Opening::Changed:
      return say(kTrialFileChangedExit, "模型文件在试运行前已被替换");
    case Opening::Failed:
      return say(kTrialCouldNotRunExit, why);
    case Opening::Opened:
      break;
  }
  OpenedFile projector;
  if (request.projector) {
    switch (open_stamped(*request.projector, request.projector_stamp, projector, why)) {
      case Opening::Changed:
        return say(kTrialFileChangedExit, "投影器文件在试运行前已被替换");
      case Opening::Failed:
        return say(kTrialCouldNotRunExit, why);
      case Opening::Opened:
        break;
    }
  }

  const auto ran = request.projector
                       ? llamacpp::trial_encode_one_media(platform::open_file_name(model.fd),
                                                          platform::open_file_name(projector.fd))
                       : llamacpp::trial_decode_one_token(platform::open_file_name(model.fd));
  if (!ran && ran.error().unknown_to_engine) return say(kTrialUnknownToEngineExit, ran.error().text);
  if (!ran) {
    return say(ran.error().of_the_files ? kTrialRefusedExit : kTrialCouldNotRunExit,
               with_real_names(ran.error().text, {&model, &projector}));
  }
  return kTrialRanExit;
}

}  // namespace ardvex::cli
