// Shared pieces of the relocation tests: two store roots with a data root,
// a model installed from staged files, and what a root holds of a model.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ardvex/models/relocation_recovery.hpp"
#include "ardvex/models/store_ingest.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "store_test_files.hpp"

namespace ardvex::models::test {

struct TwoRoots {
  testing::TempDir data{"ardvex-reloc-data"};
  testing::TempDir src{"ardvex-reloc-src"};
  testing::TempDir dst{"ardvex-reloc-dst"};

  RootFinder finder(bool dst_online = true) const {
    return [this, dst_online](std::string_view code) -> std::optional<std::filesystem::path> {
      if (code == "builtin") return src.path();
      if (code == "vol1" && dst_online) return dst.path();
      return std::nullopt;
    };
  }

  // Installs `model` with the given files into `root`; returns its blobs.
  std::vector<ExpectedBlob> install(const std::filesystem::path& root, const std::string& model,
                                    const std::vector<std::pair<std::string, std::string>>& files) const {
    testing::TempDir staging{"ardvex-reloc-stage"};
    std::vector<ExpectedBlob> blobs;
    for (const auto& [name, content] : files) blobs.push_back(stage(staging.path(), name, content));
    auto placed = ingest_model_into_store(root, model, staging.path(), blobs, always_same_volume);
    EXPECT_TRUE(placed) << (placed ? "" : placed.error().context);
    return blobs;
  }
};

// A complete copy: manifest, and every view file with its expected content.
inline bool holds_complete_copy(const std::filesystem::path& root, const std::string& stem,
                                const std::vector<std::pair<std::string, std::string>>& files) {
  if (!std::filesystem::exists(root / ".manifests" / (stem + ".json"))) return false;
  return std::ranges::all_of(files, [&](const auto& f) {
    return std::filesystem::exists(root / stem / f.first) && read_file(root / stem / f.first) == f.second;
  });
}

inline bool holds_anything_of(const std::filesystem::path& root, const std::string& stem) {
  return std::filesystem::exists(root / ".manifests" / (stem + ".json")) ||
         std::filesystem::exists(root / stem);
}

inline std::vector<std::string> sorted_digests(const std::vector<ExpectedBlob>& blobs) {
  std::vector<std::string> out;
  for (const auto& b : blobs) out.push_back(b.sha256);
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

inline void make_stale(const std::filesystem::path& file) {
  std::filesystem::last_write_time(file,
                                   std::filesystem::file_time_type::clock::now() - std::chrono::minutes(10));
}

}  // namespace ardvex::models::test
