#include "serve/update_archive.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <zip.h>

#include <array>
#include <memory>
#include <set>
#include <vector>

#include "ardvex/common/library_api.hpp"
#include "ardvex/common/platform.hpp"

namespace ardvex::desktop {
namespace fs = std::filesystem;

namespace {

// libzip is opened by the first install; nothing else in the desktop reads zip.
#define ARDVEX_UPDATE_ZIP_FUNCTIONS(X)  \
  X(zip_open)                           \
  X(zip_discard)                        \
  X(zip_strerror)                       \
  X(zip_error_init_with_code)           \
  X(zip_error_strerror)                 \
  X(zip_error_fini)                     \
  X(zip_get_num_entries)                \
  X(zip_get_name)                       \
  X(zip_file_get_external_attributes)   \
  X(zip_fopen_index)                    \
  X(zip_fread)                          \
  X(zip_fclose)                         \
  X(zip_file_strerror)

struct UpdateZipApi {
  ARDVEX_UPDATE_ZIP_FUNCTIONS(ARDVEX_LIBRARY_FUNCTION)
};

const std::expected<UpdateZipApi, std::string>& update_zip_api() {
  static const auto loaded = open_library_api<UpdateZipApi>(
      ARDVEX_LIBZIP_SONAME, [](const platform::SharedLibrary& library, UpdateZipApi& api) -> std::string {
        ARDVEX_UPDATE_ZIP_FUNCTIONS(ARDVEX_RESOLVE_LIBRARY_FUNCTION)
        return {};
      });
  return loaded;
}

struct ZipDiscard {
  const UpdateZipApi* api;
  void operator()(zip_t* z) const { api->zip_discard(z); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

enum class EntryKind { File, Folder, Link };

struct Entry {
  zip_uint64_t index = 0;
  std::string name;  // without a folder's closing "/"
  EntryKind kind = EntryKind::File;
  bool executable = false;
};

// A link's content is a short path; anything longer is no link we made.
constexpr zip_uint64_t kMaxLinkBytes = 4096;

std::vector<std::string_view> split_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

std::unexpected<Error<UpdateArchiveErrc>> refuse(std::string_view name, std::string_view why) {
  return fail(UpdateArchiveErrc::Refused, fmt::format("archive entry \"{}\" refused: {}", name, why));
}

Result<Entry, UpdateArchiveErrc> read_entry(const UpdateZipApi& api, zip_t* z, zip_uint64_t index) {
  const char* raw = api.zip_get_name(z, index, ZIP_FL_ENC_GUESS);
  if (!raw) return fail(UpdateArchiveErrc::Unreadable, api.zip_strerror(z));
  const std::string name = raw;
  if (const auto problem = archive_entry_name_problem(name)) return refuse(name, *problem);
  Entry entry{index, name, name.ends_with('/') ? EntryKind::Folder : EntryKind::File, false};
  if (entry.kind == EntryKind::Folder) entry.name.pop_back();
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (api.zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0)
    return fail(UpdateArchiveErrc::Unreadable, api.zip_strerror(z));
  if (opsys != ZIP_OPSYS_UNIX) return entry;
  const auto mode = static_cast<mode_t>(attributes >> 16);
  switch (mode & S_IFMT) {
    case 0:  // no type recorded: the name decides
      break;
    case S_IFREG:
      if (entry.kind == EntryKind::Folder) return refuse(name, "a file named as a folder");
      break;
    case S_IFDIR:
      entry.kind = EntryKind::Folder;
      break;
    case S_IFLNK:
      if (entry.kind == EntryKind::Folder) return refuse(name, "a link named as a folder");
      entry.kind = EntryKind::Link;
      break;
    default:
      return refuse(name, "not a file, folder or link");
  }
  entry.executable = (mode & 0111) != 0;
  return entry;
}

// Reads one entry to its end; libzip checks the CRC on the last read.
template <class Sink>
Result<void, UpdateArchiveErrc> read_content(const UpdateZipApi& api, zip_t* z, const Entry& entry, Sink&& sink) {
  zip_file_t* file = api.zip_fopen_index(z, entry.index, 0);
  if (!file) return fail(UpdateArchiveErrc::Unreadable, fmt::format("{}: {}", entry.name, api.zip_strerror(z)));
  std::array<char, 1 << 16> buffer{};
  Result<void, UpdateArchiveErrc> outcome;
  for (;;) {
    const zip_int64_t n = api.zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) {
      outcome = fail(UpdateArchiveErrc::Unreadable, fmt::format("{}: {}", entry.name, api.zip_file_strerror(file)));
      break;
    }
    if (n == 0) break;
    outcome = sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    if (!outcome) break;
  }
  api.zip_fclose(file);
  return outcome;
}

Result<void, UpdateArchiveErrc> write_failure(const fs::path& path, std::error_code ec) {
  return fail(UpdateArchiveErrc::Write, fmt::format("{}: {}", path.string(), ec.message()));
}

Result<void, UpdateArchiveErrc> make_folders(const fs::path& root, std::string_view relative) {
  fs::path path = root;
  for (std::string_view part : split_parts(relative)) {
    path /= part;
    if (const auto ec = platform::make_dir(path, 0755)) return write_failure(path, ec);
  }
  return {};
}

Result<void, UpdateArchiveErrc> write_file(const UpdateZipApi& api, zip_t* z, const Entry& entry,
                                           const fs::path& root) {
  const fs::path path = root / entry.name;
  if (const auto slash = entry.name.rfind('/'); slash != std::string::npos) {
    if (auto made = make_folders(root, std::string_view(entry.name).substr(0, slash)); !made) return made;
  }
  // A new file only: a name met twice or a link in the way fails here.
  auto fd = platform::create_new_file(path, entry.executable ? 0755 : 0644);
  if (!fd) return write_failure(path, fd.error());
  return read_content(api, z, entry, [&](std::string_view bytes) -> Result<void, UpdateArchiveErrc> {
    if (const auto ec = platform::write_all(*fd, bytes)) return write_failure(path, ec);
    return {};
  });
}

Result<void, UpdateArchiveErrc> write_link(const UpdateZipApi& api, zip_t* z, const Entry& entry,
                                           const fs::path& root) {
  std::string target;
  auto read = read_content(api, z, entry, [&](std::string_view bytes) -> Result<void, UpdateArchiveErrc> {
    target.append(bytes);
    if (target.size() > kMaxLinkBytes) return refuse(entry.name, "a link longer than any path");
    return {};
  });
  if (!read) return read;
  if (!archive_link_stays_inside(entry.name, target)) return refuse(entry.name, "a link pointing out of the folder");
  const fs::path path = root / entry.name;
  if (const auto slash = entry.name.rfind('/'); slash != std::string::npos) {
    if (auto made = make_folders(root, std::string_view(entry.name).substr(0, slash)); !made) return made;
  }
  std::error_code ec;
  fs::create_symlink(target, path, ec);
  if (ec) return write_failure(path, ec);
  return {};
}

// The whole list is judged before anything is written: every name once,
// and nothing below a link (which could lead a later entry outside).
Result<std::vector<Entry>, UpdateArchiveErrc> list_entries(const UpdateZipApi& api, zip_t* z) {
  const zip_int64_t count = api.zip_get_num_entries(z, 0);
  if (count < 0) return fail(UpdateArchiveErrc::Unreadable, api.zip_strerror(z));
  std::vector<Entry> entries;
  std::set<std::string> names;
  std::set<std::string> links;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto entry = read_entry(api, z, static_cast<zip_uint64_t>(i));
    if (!entry) return std::unexpected(entry.error());
    if (!names.insert(entry->name).second) return refuse(entry->name, "named twice");
    if (entry->kind == EntryKind::Link) links.insert(entry->name);
    entries.push_back(std::move(*entry));
  }
  for (const Entry& entry : entries) {
    for (std::size_t slash = entry.name.find('/'); slash != std::string::npos;
         slash = entry.name.find('/', slash + 1)) {
      if (links.contains(entry.name.substr(0, slash)))
        return refuse(entry.name, "lies below a link");
    }
  }
  return entries;
}

Result<void, UpdateArchiveErrc> unpack_entries(const UpdateZipApi& api, zip_t* z, const std::vector<Entry>& entries,
                                               const fs::path& target) {
  if (const auto ec = platform::make_dir(target, 0755)) return write_failure(target, ec);
  // Links come last, so no file is ever written through one.
  for (const Entry& entry : entries) {
    Result<void, UpdateArchiveErrc> done;
    if (entry.kind == EntryKind::Folder) done = make_folders(target, entry.name);
    if (entry.kind == EntryKind::File) done = write_file(api, z, entry, target);
    if (!done) return done;
  }
  for (const Entry& entry : entries) {
    if (entry.kind != EntryKind::Link) continue;
    if (auto done = write_link(api, z, entry, target); !done) return done;
  }
  return {};
}

}  // namespace

std::optional<std::string> archive_entry_name_problem(std::string_view name) {
  if (name.empty()) return "an empty name";
  if (name.starts_with('/')) return "an absolute path";
  if (name.find('\0') != std::string_view::npos) return "a name with a NUL byte";
  if (name.ends_with('/')) name.remove_suffix(1);
  for (std::string_view part : split_parts(name)) {
    if (part.empty()) return "an empty path part";
    if (part == "." || part == "..") return "a \".\" or \"..\" path part";
  }
  return std::nullopt;
}

bool archive_link_stays_inside(std::string_view link_name, std::string_view target) {
  if (target.empty() || target.starts_with('/') || target.find('\0') != std::string_view::npos) return false;
  const std::size_t depth = split_parts(link_name).size() - 1;
  std::size_t climbs = 0;
  bool named = false;
  for (std::string_view part : split_parts(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." after a name would climb from wherever that name leads.
      if (named || ++climbs > depth) return false;
    } else {
      named = true;
    }
  }
  return true;
}

Result<void, UpdateArchiveErrc> unpack_update_archive(const fs::path& archive, const fs::path& target) {
  const auto& loaded = update_zip_api();
  if (!loaded) return fail(UpdateArchiveErrc::Unreadable, "libzip: " + loaded.error());
  const UpdateZipApi& api = *loaded;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec)))
    return fail(UpdateArchiveErrc::Write, target.string() + ": already exists");
  int code = 0;
  ZipHandle z(api.zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code), ZipDiscard{&api});
  if (!z) {
    zip_error_t error;
    api.zip_error_init_with_code(&error, code);
    std::string message = fmt::format("{}: {}", archive.filename().string(), api.zip_error_strerror(&error));
    api.zip_error_fini(&error);
    return fail(UpdateArchiveErrc::Unreadable, std::move(message));
  }
  auto entries = list_entries(api, z.get());
  if (!entries) return std::unexpected(entries.error());
  auto unpacked = unpack_entries(api, z.get(), *entries, target);
  if (!unpacked) {
    std::error_code ignored;
    fs::remove_all(target, ignored);
  }
  return unpacked;
}

}  // namespace ardvex::desktop
