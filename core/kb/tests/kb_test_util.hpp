// Helpers of the knowledge-base tests: synthetic embeddings, files with
// given bytes, and raw looks into the tables.
#pragma once

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/sqlite_statement.hpp"
#include "ardvex/kb/store.hpp"

namespace ardvex::kb::test {

// Unit vectors with a shared offset, as real embeddings have one.
inline std::vector<std::vector<float>> random_embeddings(std::size_t n, std::size_t dim, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::vector<float> common(dim);
  for (auto& c : common) c = 0.5f * gauss(rng);
  std::vector<std::vector<float>> out(n, std::vector<float>(dim));
  for (auto& v : out) {
    double norm = 0.0;
    for (std::size_t i = 0; i < dim; ++i) {
      v[i] = common[i] + gauss(rng);
      norm += static_cast<double>(v[i]) * v[i];
    }
    for (auto& x : v) x = static_cast<float>(x / std::sqrt(norm));
  }
  return out;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline int64_t scalar(sqlite3* db, const std::string& sql) {
  common::Statement st(db, sql);
  if (!st.ok() || st.step() != SQLITE_ROW) return -999;
  return st.column_int64(0);
}

inline std::string text_scalar(sqlite3* db, const std::string& sql) {
  common::Statement st(db, sql);
  if (!st.ok() || st.step() != SQLITE_ROW) return "<error>";
  return std::string(st.column_text(0));
}

// Chunks whose kb_chunk and kb_fts rows do not pair up, either way.
inline int64_t unpaired_rows(sqlite3* db) {
  return scalar(db,
                "SELECT (SELECT COUNT(*) FROM kb_chunk c WHERE NOT EXISTS (SELECT 1 FROM kb_fts f WHERE "
                "f.kb_id=c.kb_id AND f.slot_id=c.slot_id)) + (SELECT COUNT(*) FROM kb_fts f WHERE NOT EXISTS "
                "(SELECT 1 FROM kb_chunk c WHERE f.kb_id=c.kb_id AND f.slot_id=c.slot_id))");
}

inline std::vector<KbChunk> chunks_of(const std::vector<std::string>& texts) {
  std::vector<KbChunk> out;
  uint64_t offset = 0;
  for (const auto& t : texts) {
    out.push_back(KbChunk{t, offset, t.size()});
    offset += t.size();
  }
  return out;
}

}  // namespace ardvex::kb::test
