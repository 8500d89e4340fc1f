#include "serve/update_install.hpp"

#include <thread>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/env_take.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "serve/update_archive.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "ardvex::desktop::update";
constexpr std::chrono::milliseconds kStartPoll{100};

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// The context is the reason in the UI language, as the user reads it; the
// system's own words go to the log only.
std::unexpected<Error<InstallErrc>> install_failure(std::string reason, std::string system_detail = {}) {
  log::warn(kLogTarget, "install failed", {{"why", reason}, {"detail", system_detail}});
  return fail(InstallErrc::Failed, std::move(reason));
}

std::string path_failure(std::string_view key, const fs::path& path) {
  return translate_ui_key_with_args(key, {{"path", path.string()}});
}

// Puts the previous version back in place of a new one that did not start;
// what the user must know when that fails too.
std::string roll_back(const UpdateSwapPaths& paths) {
  std::error_code ec;
  fs::rename(paths.folder, paths.unpacked, ec);
  if (!ec) fs::rename(paths.previous, paths.folder, ec);
  remove_quietly(paths.unpacked);
  remove_quietly(paths.started);
  if (!ec) return {};
  log::warn(kLogTarget, "previous version not put back", {{"why", ec.message()}});
  return path_failure("update.err.install.not_put_back", paths.previous);
}

std::string archive_failure(UpdateArchiveErrc kind) {
  switch (kind) {
    case UpdateArchiveErrc::Refused:
      return std::string(translate_ui_key("update.err.install.archive_refused"));
    case UpdateArchiveErrc::Write:
      return std::string(translate_ui_key("update.err.install.archive_write"));
    case UpdateArchiveErrc::Unreadable:
      break;
  }
  return std::string(translate_ui_key("update.err.install.archive_unreadable"));
}

Result<void, InstallErrc> check_new_program(const fs::path& program) {
  std::error_code ec;
  const auto status = fs::status(program, ec);
  if (ec || !fs::is_regular_file(status) || (status.permissions() & fs::perms::owner_exec) == fs::perms::none)
    return install_failure(
        translate_ui_key_with_args("update.err.install.no_program", {{"name", program.filename().string()}}));
  return {};
}

Result<void, InstallErrc> swap_in(const UpdateSwapPaths& paths) {
  std::error_code ec;
  fs::rename(paths.folder, paths.previous, ec);
  if (ec) return install_failure(path_failure("update.err.install.move", paths.folder), ec.message());
  fs::rename(paths.unpacked, paths.folder, ec);
  if (ec) {
    std::error_code ignored;
    fs::rename(paths.previous, paths.folder, ignored);
    return install_failure(path_failure("update.err.install.move", paths.folder), ec.message());
  }
  return {};
}

// Starts the new version and waits until it confirms, ends, or runs out of time.
Result<int, InstallErrc> start_new_version(const UpdateSwapPaths& paths, const fs::path& program,
                                           std::chrono::milliseconds start_limit) {
  platform::SpawnOptions options;
  options.program = program;
  options.env[kUpdateStartEnv] = "1";
  options.env["ARDVEX_PARENT_PID"] = std::nullopt;
  // Its own session: it must outlive us and our terminal.
  options.new_session = true;
  auto child = platform::ChildProcess::spawn(options);
  if (!child)
    return install_failure(path_failure("update.err.install.start", program) + roll_back(paths),
                           child.error().message());
  const auto deadline = std::chrono::steady_clock::now() + start_limit;
  for (;;) {
    std::error_code ec;
    if (fs::exists(paths.started, ec)) break;
    const auto ended = child->try_wait();
    if (ended && *ended) {
      return install_failure(
          translate_ui_key_with_args("update.err.install.ended", {{"status", std::to_string(**ended)}}) +
          roll_back(paths));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      child->kill();
      child->wait();
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(start_limit).count();
      return install_failure(
          translate_ui_key_with_args("update.err.install.no_window", {{"seconds", std::to_string(seconds)}}) +
          roll_back(paths));
    }
    std::this_thread::sleep_for(kStartPoll);
  }
  const int pid = child->pid();
  child->detach();
  return pid;
}

Result<void, InstallErrc> check_stored_digest(const VerifiedInstaller& installer) {
  auto digest = file_sha256_hex(installer.path);
  if (!digest)
    return install_failure(path_failure("update.err.install.read", installer.path), digest.error().message());
  if (*digest != installer.sha256) {
    log::warn(kLogTarget, "stored update differs from the verified one", {{"path", installer.path.string()}});
    return fail(InstallErrc::Checksum, installer.path.string());
  }
  return {};
}

}  // namespace

UpdateSwapPaths update_swap_paths(const fs::path& program) {
  const fs::path folder = program.parent_path();
  const std::string name = folder.filename().string();
  const fs::path beside = folder.parent_path();
  return {folder, beside / ("." + name + ".update"), beside / ("." + name + ".previous"),
          beside / ("." + name + ".started")};
}

Result<int, InstallErrc> install_update(const VerifiedInstaller& installer, const fs::path& program,
                                        std::chrono::milliseconds start_limit) {
  if (program.empty() || !program.is_absolute() || program.parent_path().filename().empty())
    return install_failure(std::string(translate_ui_key("update.err.install.no_folder")));
  if (auto checked = check_stored_digest(installer); !checked) return std::unexpected(checked.error());
  const UpdateSwapPaths paths = update_swap_paths(program);
  // Left by an install that was cut short.
  remove_quietly(paths.unpacked);
  remove_quietly(paths.previous);
  remove_quietly(paths.started);
  if (auto unpacked = unpack_update_archive(installer.path, paths.unpacked); !unpacked)
    return install_failure(archive_failure(unpacked.error().kind), unpacked.error().context);
  if (auto checked = check_new_program(paths.unpacked / program.filename()); !checked) {
    remove_quietly(paths.unpacked);
    return std::unexpected(checked.error());
  }
  if (auto swapped = swap_in(paths); !swapped) {
    remove_quietly(paths.unpacked);
    return std::unexpected(swapped.error());
  }
  auto started = start_new_version(paths, program, start_limit);
  if (!started) return started;
  remove_quietly(paths.started);
  remove_quietly(paths.previous);
  log::info(kLogTarget, "new version started", {{"pid", std::to_string(*started)}});
  return started;
}

std::optional<std::string> run_update_installer(const VerifiedInstaller& installer, const fs::path& program) {
  auto installed = install_update(installer, program);
  if (installed) return std::nullopt;
  if (installed.error().kind == InstallErrc::Checksum) return std::string(translate_ui_key("update.err.checksum"));
  return translate_ui_key_with_args("update.err.install", {{"e", installed.error().context}});
}

bool take_update_start_request() { return platform::take_env_value(kUpdateStartEnv) == "1"; }

void confirm_update_start() {
  auto program = platform::current_executable();
  if (!program) return;
  const fs::path started = update_swap_paths(*program).started;
  auto file = platform::create_truncate(started, 0644);
  if (file) (void)platform::write_all(*file, desktop_version());
  log::info(kLogTarget, "started after an update",
            {{"version", std::string(desktop_version())}, {"folder", program->parent_path().string()}});
}

}  // namespace ardvex::desktop
