// Writes zip archives for the update tests with libzip: entries from texts
// or from files on disk, stored (not compressed) so that big programs pack
// fast, with Unix types and permissions in the external attributes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ardvex::desktop::testing {

struct ArchiveEntry {
  std::string name;
  std::string content;            // a file's bytes or a link's target
  std::filesystem::path source;   // read from disk instead, when set
  unsigned mode = S_IFREG | 0644;
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr) << error;
  for (const ArchiveEntry& entry : entries) {
    zip_source_t* source = entry.source.empty()
                               ? zip_source_buffer(z, entry.content.data(), entry.content.size(), 0)
                               : zip_source_file(z, entry.source.c_str(), 0, -1);
    ASSERT_NE(source, nullptr) << entry.name;
    const zip_int64_t index = (entry.mode & S_IFMT) == S_IFDIR
                                  ? zip_dir_add(z, entry.name.c_str(), ZIP_FL_ENC_UTF_8)
                                  : zip_file_add(z, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if ((entry.mode & S_IFMT) == S_IFDIR) zip_source_free(source);
    ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(z);
    const auto i = static_cast<zip_uint64_t>(index);
    ASSERT_EQ(zip_set_file_compression(z, i, ZIP_CM_STORE, 0), 0);
    ASSERT_EQ(zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, zip_uint32_t{entry.mode} << 16), 0);
  }
  // The buffers above live until here, where the archive is written.
  ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace ardvex::desktop::testing
