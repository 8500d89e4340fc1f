#include "ardvex/cloud/auth_store.hpp"

#include "ardvex/common/atomic_write.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/records/record_io.hpp"

namespace ardvex::cloud {

std::filesystem::path auth_file_in(const std::filesystem::path& profile_dir) {
  return profile_dir / kAuthFileName;
}

std::optional<records::Auth> read_auth_in(const std::filesystem::path& profile_dir) {
  auto text = platform::read_whole_file(auth_file_in(profile_dir));
  if (!text) return std::nullopt;
  auto auth = records::parse_auth_json(*text);
  if (!auth) return std::nullopt;
  return std::move(*auth);
}

CloudResult<void> write_auth_in(const std::filesystem::path& profile_dir, const records::Auth& auth) {
  const std::filesystem::path path = auth_file_in(profile_dir);
  auto written = write_file_atomically(path, records::write_record_pretty(auth), FileAccess::Private);
  if (!written) {
    return cloud_fail(CloudErrc::Io, std::string(kWriteTokenFailed) + path.string(), written.error().context);
  }
  return {};
}

std::optional<records::Auth> load_auth() {
  auto dir = resolve_active_profile_dir();
  if (!dir) return std::nullopt;
  return read_auth_in(*dir);
}

std::optional<std::string> load_stored_api_key() {
  auto auth = load_auth();
  if (!auth || auth->token.empty()) return std::nullopt;
  return std::move(auth->token);
}

}  // namespace ardvex::cloud
