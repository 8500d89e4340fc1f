// The desktop's self-update from the maker's download server: a JSON
// manifest names the newest version and, per platform, an installer over
// https. The installer is read into memory and its SHA-256 checked before
// anything touches the disk; it is then stored under a versioned name in
// the updates folder; an identical verified one already there is kept
// instead of being downloaded again. Every failure is a user text of the
// "update.err." family in the current language.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "ardvex/common/result.hpp"

namespace ardvex::desktop {

// The desktop's own version, built into each program (desktop_version.cpp).
std::string_view desktop_version();
// The manifest's member that holds this platform's installer.
inline constexpr std::string_view kUpdatePlatform = "linux";
// The download server; ARDVEX_UPDATE_URL replaces it.
inline constexpr std::string_view kDefaultUpdateServer = "https://download.lumeri.app";
inline constexpr std::uint64_t kMaxInstallerBytes = 1ull << 30;

struct VersionTriple {
  std::uint32_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

struct UpdateOfferInfo {
  std::string version;
  std::string installer_url;
  std::optional<std::string> checksum;
  bool operator==(const UpdateOfferInfo&) const = default;
};

struct UpToDate {
  bool operator==(const UpToDate&) const = default;
};
struct PendingPlatform {
  std::string version;
  bool operator==(const PendingPlatform&) const = default;
};
struct UpdateFailed {
  std::string message;
  bool operator==(const UpdateFailed&) const = default;
};
using UpdateCheck = std::variant<UpToDate, PendingPlatform, UpdateOfferInfo, UpdateFailed>;

// A stored installer and the digest it was verified against, which the
// install checks again before it reads the file.
struct VerifiedInstaller {
  std::filesystem::path path;
  std::string sha256;  // lower-case hex
  bool operator==(const VerifiedInstaller&) const = default;
};

std::optional<VersionTriple> parse_version_triple(std::string_view text);

// "<server>/ardvex/version.json", the server being ARDVEX_UPDATE_URL when set.
std::string update_manifest_url();

// The outcome of a manifest's text against `own_version`.
UpdateCheck read_update_manifest(std::string_view text, std::string_view own_version = desktop_version());
UpdateCheck fetch_update_manifest();

// "ardvex-desktop-<version><ext>", the extension taken from the address's
// last segment when it is short.
std::string installer_file_name(std::string_view version, std::string_view url);

enum class UpdateErrc { Failed };
// Downloads, verifies and stores the installer.
Result<VerifiedInstaller, UpdateErrc> download_update_installer(const UpdateOfferInfo& offer,
                                                                const std::filesystem::path& folder,
                                                                std::uint64_t max_bytes = kMaxInstallerBytes);

// The offered installer: the one already in the updates folder when its
// digest is the offer's, else a fresh download into the prepared folder.
Result<VerifiedInstaller, UpdateErrc> fetch_update_installer(const UpdateOfferInfo& offer);

// "~/.ardvex/updates", created; the system's temporary folder when there is
// no home or it cannot be made.
std::filesystem::path locate_update_folder();
// The same folder with earlier installers removed.
std::filesystem::path prepare_update_folder();

// The SHA-256 of a file's bytes in lower-case hex.
std::expected<std::string, std::error_code> file_sha256_hex(const std::filesystem::path& path);

}  // namespace ardvex::desktop
