#include "serve/device_login.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ardvex/common/data_root.hpp"
#include "ardvex/common/utf8.hpp"
#include "serve/cli_error_text.hpp"
#include "serve/cli_runners.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

std::string text_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The first `limit` characters of valid UTF-8 text.
std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size() && count < limit; ++count)
    pos += std::max<std::size_t>(1, decode_utf8_lossy(text, pos).length);
  return std::string(text.substr(0, pos));
}

std::string last_non_blank_line(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = text.find_last_of("\r\n", end - 1);
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view line = trim_unicode_ws(text.substr(from, end - from));
    if (!line.empty()) return std::string(line);
    if (start == std::string_view::npos) break;
    end = start;
  }
  return {};
}

// What the program prints for the sign-in failures the desktop can name in
// the UI language, and the texts it names them with.
struct KnownLoginFailure {
  std::string_view program_text;
  std::string_view key;
};
constexpr KnownLoginFailure kKnownLoginFailures[] = {
    {"连不上云端，请检查网络后重试", "login.err.unreachable"},
    {"授权被拒绝", "login.err.denied"},
    {"授权超时，请重新登录", "login.err.timed_out"},
    {"授权码已过期，请重新登录", "login.err.expired"},
};

std::string read_log(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  std::string bytes = std::move(text).str();
  return is_valid_utf8(bytes) ? bytes : std::string();
}

}  // namespace

std::filesystem::path device_login_log_path() {
  // Joined from its stem so that the name does not read as a text key.
  auto path = resolve_data_root() / "logs" / "login";
  path += ".log";
  return path;
}

std::optional<DeviceLoginEvent> parse_device_login_line(std::string_view line) {
  const std::string_view trimmed = trim_unicode_ws(line);
  if (trimmed.empty()) return std::nullopt;
  const auto doc = nlohmann::json::parse(trimmed, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto stage = doc.find("stage");
  if (stage == doc.end() || !stage->is_string()) return std::nullopt;
  const std::string& name = stage->get_ref<const std::string&>();
  if (name == "done") return DeviceLoginDone{};
  if (name == "error") {
    const auto message = doc.find("message");
    return DeviceLoginError{message != doc.end() && message->is_string()
                                ? device_login_reason_text(message->get<std::string>())
                                : std::string(kLoginFailedText)};
  }
  if (name != "pending") return std::nullopt;
  DeviceLoginPending pending{text_member(doc, "user_code"), text_member(doc, "verification_uri"), {}};
  // A present complete address that is no text stays empty; only a missing
  // one falls back to the plain address.
  pending.verification_uri_complete = doc.contains("verification_uri_complete")
                                          ? text_member(doc, "verification_uri_complete")
                                          : pending.verification_uri;
  return pending;
}

std::string device_login_reason_text(std::string_view reason) {
  const std::string_view trimmed = trim_unicode_ws(reason);
  for (const KnownLoginFailure& known : kKnownLoginFailures)
    if (trimmed == known.program_text) return std::string(translate_ui_key(known.key));
  return std::string(trimmed);
}

std::string device_login_failure_from_log(std::string_view log_text) {
  const auto panic = extract_panic_message(log_text);
  std::string reason = panic.value_or(last_non_blank_line(log_text));
  if (reason.empty()) return std::string(translate_ui_key("login.device.interrupted"));
  // The program's own error line is a failure it reported (the cloud out
  // of reach, say), not a crash.
  if (!panic && reason.starts_with(kProgramErrorPrefix)) {
    const std::string said =
        device_login_reason_text(std::string_view(reason).substr(kProgramErrorPrefix.size()));
    if (!said.empty()) return first_characters(said, kLoginReasonLimit);
  }
  return translate_ui_key_with_args("login.device.crashed",
                                    {{"reason", first_characters(reason, kLoginReasonLimit)}});
}

std::string device_login_crash_message(const std::error_code& error) {
  return translate_ui_key_with_args("login.device.crashed", {{"reason", error.message()}});
}

std::expected<platform::ChildProcess, std::error_code> spawn_device_login_cli() {
  const auto log_path = device_login_log_path();
  std::error_code ignored;
  std::filesystem::create_directories(log_path.parent_path(), ignored);
  platform::SpawnOptions options;
  options.program = cli_program_path();
  options.args = {"auth", "login", "--device", "--json"};
  options.env["ARDVEX_PARENT_PID"] = std::to_string(::getpid());
  options.stdin_mode = platform::StdStream::Null;
  options.stdout_mode = platform::StdStream::Pipe;
  options.stderr_mode = platform::StdStream::File;
  options.stderr_path = log_path;
  return platform::ChildProcess::spawn(options);
}

void read_device_login_output(platform::UniqueFd output, const std::filesystem::path& log_path,
                              const std::function<void(DeviceLoginEvent)>& send) {
  bool verdict = false;
  std::string pending;
  char buffer[8192];
  bool readable = true;
  while (readable) {
    const ssize_t n = ::read(output.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // A line that is not UTF-8 counts as a failed read.
      if (!is_valid_utf8(line)) {
        readable = false;
        break;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto event = parse_device_login_line(line);
      if (!event) continue;
      if (!std::holds_alternative<DeviceLoginPending>(*event)) verdict = true;
      send(std::move(*event));
    }
  }
  if (readable && !pending.empty() && is_valid_utf8(pending)) {
    if (auto event = parse_device_login_line(pending)) {
      if (!std::holds_alternative<DeviceLoginPending>(*event)) verdict = true;
      send(std::move(*event));
    }
  }
  output = platform::UniqueFd();
  if (!verdict) send(DeviceLoginError{device_login_failure_from_log(read_log(log_path))});
}

}  // namespace ardvex::desktop
