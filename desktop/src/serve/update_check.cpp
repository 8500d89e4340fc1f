#include "serve/update_check.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "ardvex/common/http_client.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/sha256.hpp"
#include "ardvex/common/utf8.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

constexpr std::chrono::seconds kManifestTimeout{15};
constexpr std::chrono::seconds kInstallerTimeout{300};
constexpr std::size_t kManifestLimit = 1u << 20;

std::string text_of(std::string_view key) { return std::string(translate_ui_key(key)); }

std::optional<std::uint32_t> parse_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// A GET with an overall time limit whose body comes back as text.
Result<std::string, UpdateErrc> fetch_text(const std::string& url) {
  http::AgentSettings settings;
  settings.total_timeout = kManifestTimeout;
  http::Session session(settings);
  auto body = session.get_text(http::Request{.url = url}, kManifestLimit);
  if (!body || !is_valid_utf8(*body)) return fail(UpdateErrc::Failed, text_of("update.err.network"));
  return std::move(*body);
}

// The first word of a digest text, lower-cased.
std::string first_word_lower(std::string_view text) {
  text = trim_unicode_ws(text);
  std::size_t end = 0;
  while (end < text.size() && unicode_whitespace_at(text, end) == 0) ++end;
  std::string word(text.substr(0, end));
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return word;
}

// The digest the offer announces, or the first word of its ".sha256" file.
Result<std::string, UpdateErrc> expected_installer_digest(const UpdateOfferInfo& offer) {
  std::string expected_text;
  if (offer.checksum) {
    expected_text = *offer.checksum;
  } else {
    auto sum = fetch_text(offer.installer_url + ".sha256");
    if (!sum) return std::unexpected(sum.error());
    expected_text = std::move(*sum);
  }
  std::string expected = first_word_lower(expected_text);
  if (expected.empty()) return fail(UpdateErrc::Failed, text_of("update.err.checksum_empty"));
  return expected;
}

std::string write_error(const std::error_code& ec) {
  return translate_ui_key_with_args("update.err.write", {{"e", ec.message()}});
}

}  // namespace

std::optional<VersionTriple> parse_version_triple(std::string_view text) {
  text = trim_unicode_ws(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  std::uint32_t parts[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    const auto part = parse_part(text.substr(0, dot));
    if (!part) return std::nullopt;
    parts[i] = *part;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return VersionTriple{parts[0], parts[1], parts[2]};
}

std::string update_manifest_url() {
  std::string server(kDefaultUpdateServer);
  if (const char* configured = std::getenv("ARDVEX_UPDATE_URL"); configured && *configured) server = configured;
  while (server.ends_with('/')) server.pop_back();
  return server + "/ardvex/version.json";
}

UpdateCheck read_update_manifest(std::string_view text, std::string_view own_version) {
  const auto manifest = nlohmann::json::parse(text, nullptr, false);
  const auto bad = UpdateFailed{text_of("update.err.bad_manifest")};
  if (manifest.is_discarded() || !manifest.is_object()) return bad;
  const auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string()) return bad;
  const std::string& version_text = version->get_ref<const std::string&>();
  const auto offered = parse_version_triple(version_text);
  if (!offered) return bad;
  if (*offered <= parse_version_triple(own_version).value_or(VersionTriple{})) return UpToDate{};
  const auto platform = manifest.find(kUpdatePlatform);
  if (platform == manifest.end()) return PendingPlatform{version_text};
  if (!platform->is_object()) return bad;
  const auto installer = platform->find("installer");
  if (installer == platform->end() || !installer->is_string() || installer->get_ref<const std::string&>().empty())
    return bad;
  const std::string& url = installer->get_ref<const std::string&>();
  // Only an encrypted address: an installer is code this program will hand
  // to the user to run.
  if (!url.starts_with("https://")) return UpdateFailed{text_of("update.err.insecure_url")};
  UpdateOfferInfo offer{version_text, url, std::nullopt};
  if (const auto sum = platform->find("installer_sha256");
      sum != platform->end() && sum->is_string() && !sum->get_ref<const std::string&>().empty())
    offer.checksum = sum->get<std::string>();
  return offer;
}

UpdateCheck fetch_update_manifest() {
  auto text = fetch_text(update_manifest_url());
  if (!text) return UpdateFailed{text.error().context};
  return read_update_manifest(*text);
}

std::string installer_file_name(std::string_view version, std::string_view url) {
  std::string_view name = url.substr(url.rfind('/') == std::string_view::npos ? 0 : url.rfind('/') + 1);
  name = name.substr(0, name.find_first_of("?#"));
  std::string extension;
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && name.size() - dot - 1 < 12)
    extension = "." + std::string(name.substr(dot + 1));
  return fmt::format("ardvex-desktop-{}{}", version, extension);
}

Result<VerifiedInstaller, UpdateErrc> download_update_installer(const UpdateOfferInfo& offer,
                                                                const std::filesystem::path& folder,
                                                                std::uint64_t max_bytes) {
  http::AgentSettings settings;
  settings.total_timeout = kInstallerTimeout;
  http::Session session(settings);
  std::string body;
  bool too_large = false;
  http::ReplyHandlers handlers;
  handlers.on_body = [&](std::string_view chunk) -> std::optional<std::string> {
    if (body.size() + chunk.size() > max_bytes) {
      too_large = true;
      return "installer too large";
    }
    body.append(chunk);
    return std::nullopt;
  };
  const auto head = session.get(http::Request{.url = offer.installer_url}, handlers);
  if (too_large) return fail(UpdateErrc::Failed, text_of("update.err.too_large"));
  if (!head) return fail(UpdateErrc::Failed, text_of("update.err.network"));

  const auto expected = expected_installer_digest(offer);
  if (!expected) return std::unexpected(expected.error());
  const auto actual = sha256_hex(body);
  // Nothing reaches the disk unless the bytes are the ones announced.
  if (!actual || *actual != *expected) return fail(UpdateErrc::Failed, text_of("update.err.checksum"));

  const std::string name = installer_file_name(offer.version, offer.installer_url);
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
    return fail(UpdateErrc::Failed, write_error(std::make_error_code(std::errc::invalid_argument)));
  const auto partial = folder / ("." + name + ".part");
  const auto target = folder / name;
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    if (!out.flush()) return fail(UpdateErrc::Failed, write_error(std::error_code(errno, std::generic_category())));
  }
  std::error_code ec;
  std::filesystem::rename(partial, target, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return fail(UpdateErrc::Failed, write_error(ec));
  }
  return VerifiedInstaller{target, *expected};
}

Result<VerifiedInstaller, UpdateErrc> fetch_update_installer(const UpdateOfferInfo& offer) {
  const auto expected = expected_installer_digest(offer);
  if (!expected) return std::unexpected(expected.error());
  // Each start finds the same offer again: an installer of up to 1 GiB that
  // is already here and verifies is not fetched anew.
  const auto kept = locate_update_folder() / installer_file_name(offer.version, offer.installer_url);
  std::error_code ec;
  if (std::filesystem::is_regular_file(kept, ec) && file_sha256_hex(kept) == *expected)
    return VerifiedInstaller{kept, *expected};
  UpdateOfferInfo known = offer;
  known.checksum = *expected;
  return download_update_installer(known, prepare_update_folder());
}

std::filesystem::path locate_update_folder() {
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return temp;
  const auto folder = std::filesystem::path(home) / ".ardvex" / "updates";
  std::filesystem::create_directories(folder, ec);
  if (ec) return temp;
  return folder;
}

std::filesystem::path prepare_update_folder() {
  const auto folder = locate_update_folder();
  // The temporary folder is not ours to clear.
  std::error_code ec;
  if (folder == std::filesystem::temp_directory_path(ec)) return folder;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("ardvex-desktop-") || name.starts_with(".ardvex-desktop-")) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
  return folder;
}

std::expected<std::string, std::error_code> file_sha256_hex(const std::filesystem::path& path) {
  auto file = platform::open_read(path);
  if (!file) return std::unexpected(file.error());
  auto digest = Sha256::start();
  if (!digest) return std::unexpected(digest.error());
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const auto n = platform::read_some(*file, buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return digest->finish_hex();
    digest->update(std::string_view(buffer.data(), *n));
  }
}

}  // namespace ardvex::desktop
