// Search latency of the knowledge base over many chunks.
// Run: build/bin/compare_kb_search [chunks=100000] [dim=1024] [queries=200] [scratch_dir=/tmp]
// Builds a knowledge base of synthetic chunks (about 700 characters of mixed
// English and Chinese words each) and clustered unit vectors, then times, for
// the same queries (k = 10, so 100 candidates per side):
//   keyword  - the store's full-text search (trigram FTS5, BM25) with chunk lookups
//   vector   - the quantised index (2 bits per coordinate)
//   hybrid   - both, fused by reciprocal rank
// against SQLite FTS5 alone on a bare table of the same texts (LIMIT 10) and
// an exact float32 scan over all vectors (top 10). Prints p50/p99 in ms with
// the ratio ardvex/baseline, the recall of the quantised top 10 against the
// exact one, and the sidecar's bytes per chunk.
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ardvex/common/sqlite_statement.hpp"
#include "ardvex/kb/hybrid_search.hpp"
#include "ardvex/kb/store.hpp"
#include "ardvex/kb/vector_index.hpp"

namespace {
namespace fs = std::filesystem;
using namespace ardvex::kb;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kK = 10;

struct Percentiles {
  double p50 = 0, p99 = 0;
};

Percentiles time_each(std::size_t n, const std::function<void(std::size_t)>& run) {
  std::vector<double> ms;
  ms.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto start = Clock::now();
    run(i);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  return {at(0.50), at(0.99)};
}

[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "{}\n", what);
  std::exit(1);
}

std::vector<std::string> make_vocabulary(std::mt19937& rng) {
  static const char* const kSyllables[] = {"ka", "lo",  "mi",  "ne",  "ru", "ta",
                                           "vo", "shi", "pen", "dar", "qu", "ex"};
  static const char* const kHanzi[] = {"知", "识", "库", "检", "索", "向", "量", "模",
                                       "型", "数", "据", "文", "件", "本", "地"};
  std::vector<std::string> words;
  std::uniform_int_distribution<int> len(2, 4);
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    const int n = len(rng);
    for (int s = 0; s < n; ++s) w += kSyllables[rng() % std::size(kSyllables)];
    words.push_back(w);
  }
  for (int i = 0; i < 1000; ++i) {
    std::string w;
    const int n = len(rng);
    for (int s = 0; s < n; ++s) w += kHanzi[rng() % std::size(kHanzi)];
    words.push_back(w);
  }
  return words;
}

// Zipf-like word choice, so some words are common and some rare.
std::string make_chunk(std::mt19937& rng, const std::vector<std::string>& vocab) {
  std::string text;
  std::exponential_distribution<double> pick(6.0);
  while (text.size() < 700) {
    const auto idx =
        static_cast<std::size_t>(std::min(0.999, pick(rng) / 2.0) * static_cast<double>(vocab.size()));
    text += vocab[idx];
    text += ' ';
  }
  return text;
}

std::vector<float> unit(std::vector<float> v) {
  double norm = 0;
  for (float x : v) norm += static_cast<double>(x) * x;
  for (auto& x : v) x = static_cast<float>(x / std::sqrt(norm));
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n_chunks = argc > 1 ? std::stoul(argv[1]) : 100'000;
  const std::size_t dim = argc > 2 ? std::stoul(argv[2]) : 1024;
  const std::size_t n_queries = argc > 3 ? std::stoul(argv[3]) : 200;
  const fs::path scratch =
      fs::path(argc > 4 ? argv[4] : "/tmp") / fmt::format("ardvex-kb-bench-{}", ::getpid());
  fs::create_directories(scratch / "docs");

  std::mt19937 rng(12345);
  const auto vocab = make_vocabulary(rng);
  fmt::print("building {} chunks of ~700 characters, {}-dimensional vectors in {}\n", n_chunks, dim,
             scratch.string());

  // Clustered vectors: 200 topic centres plus noise, normalised.
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::vector<std::vector<float>> centres(200, std::vector<float>(dim));
  for (auto& c : centres) {
    for (auto& x : c) x = gauss(rng);
  }
  std::vector<float> flat(n_chunks * dim);
  std::vector<std::vector<float>> vectors;
  vectors.reserve(n_chunks);
  std::vector<std::string> texts;
  texts.reserve(n_chunks);
  for (std::size_t i = 0; i < n_chunks; ++i) {
    std::vector<float> v(dim);
    const auto& c = centres[rng() % centres.size()];
    for (std::size_t j = 0; j < dim; ++j) v[j] = c[j] + 1.2f * gauss(rng);
    v = unit(std::move(v));
    std::copy(v.begin(), v.end(), flat.begin() + static_cast<std::ptrdiff_t>(i * dim));
    vectors.push_back(std::move(v));
    texts.push_back(make_chunk(rng, vocab));
  }

  auto store = open_kb_store_at(scratch / "ardvex.sqlite");
  if (!store) die(store.error().context);
  auto kb = register_kb_folder(*store, scratch / "docs");
  if (!kb) die(kb.error().context);
  const auto build_start = Clock::now();
  constexpr std::size_t kPerFile = 50;
  for (std::size_t f = 0; f * kPerFile < n_chunks; ++f) {
    std::vector<KbChunk> chunks;
    std::vector<int64_t> slots;
    for (std::size_t i = f * kPerFile; i < std::min(n_chunks, (f + 1) * kPerFile); ++i) {
      chunks.push_back(KbChunk{texts[i], (i - f * kPerFile) * 710, texts[i].size()});
      slots.push_back(static_cast<int64_t>(i));
    }
    auto r = store_file_chunks(*store, *kb, scratch / "docs" / fmt::format("f{}.md", f), 1, 1, chunks, slots);
    if (!r) die(r.error().context);
  }
  if (auto r = optimize_kb_fts(*store); !r) die(r.error().context);
  const double store_s = std::chrono::duration<double>(Clock::now() - build_start).count();

  KbVectorIndex index{std::nullopt, scratch / "kb-1.tvim"};
  const auto index_start = Clock::now();
  std::vector<int64_t> ids(n_chunks);
  for (std::size_t i = 0; i < n_chunks; ++i) ids[i] = static_cast<int64_t>(i);
  if (auto r = add_vectors(index, vectors, ids); !r) die(r.error().context);
  if (auto r = save_vector_index(index); !r) die(r.error().context);
  const double index_s = std::chrono::duration<double>(Clock::now() - index_start).count();
  vectors.clear();
  vectors.shrink_to_fit();

  // The baseline table: FTS5 alone, same texts, same tokenizer.
  sqlite3* bare = nullptr;
  sqlite3_open((scratch / "bare.sqlite").c_str(), &bare);
  sqlite3_exec(bare,
               "PRAGMA journal_mode=WAL; CREATE VIRTUAL TABLE t USING fts5(text, tokenize='trigram'); BEGIN;",
               nullptr, nullptr, nullptr);
  {
    ardvex::common::Statement ins(bare, "INSERT INTO t(rowid, text) VALUES(?1, ?2)");
    for (std::size_t i = 0; i < n_chunks; ++i) {
      ins.reset();
      ins.bind_int64(1, static_cast<sqlite3_int64>(i));
      ins.bind_text(2, texts[i]);
      if (ins.step() != SQLITE_DONE) die(sqlite3_errmsg(bare));
    }
  }
  sqlite3_exec(bare, "COMMIT; INSERT INTO t(t) VALUES('optimize');", nullptr, nullptr, nullptr);
  fmt::print("store {:.1f} s, vector index {:.1f} s\n\n", store_s, index_s);

  // Queries: a vector near a random chunk, and two to four words from
  // another chunk as the text.
  std::vector<std::vector<float>> qvec;
  std::vector<std::string> qtext;
  for (std::size_t q = 0; q < n_queries; ++q) {
    const std::size_t near = rng() % n_chunks;
    std::vector<float> v(flat.begin() + static_cast<std::ptrdiff_t>(near * dim),
                         flat.begin() + static_cast<std::ptrdiff_t>((near + 1) * dim));
    for (auto& x : v) x += 0.02f * gauss(rng);
    qvec.push_back(unit(std::move(v)));
    const std::string& t = texts[rng() % n_chunks];
    std::size_t start = t.find(' ', rng() % (t.size() / 2)) + 1;
    std::size_t end = start;
    for (std::size_t w = 0, words = 2 + rng() % 3; w < words && end != std::string::npos; ++w) {
      end = t.find(' ', end + 1);
    }
    qtext.push_back(t.substr(start, end == std::string::npos ? std::string::npos : end - start));
  }

  const std::size_t pool = hybrid_candidate_pool(kK);
  std::size_t sink = 0;
  const auto keyword = time_each(n_queries, [&](std::size_t q) {
    auto phrase = build_fts_phrase_query(qtext[q]);
    auto slots = search_kb_fts(*store, *kb, *phrase, static_cast<int64_t>(pool));
    if (!slots) die(slots.error().context);
    for (int64_t s : *slots) sink += get_kb_chunk_location(*store, *kb, s)->has_value();
  });
  const auto fts_alone = time_each(n_queries, [&](std::size_t q) {
    ardvex::common::Statement st(bare, "SELECT rowid FROM t WHERE text MATCH ?1 ORDER BY rank LIMIT 10");
    st.bind_text(1, *build_fts_phrase_query(qtext[q]));
    while (st.step() == SQLITE_ROW) sink += static_cast<std::size_t>(st.column_int64(0));
  });
  std::vector<std::vector<std::pair<int64_t, float>>> quantised_top(n_queries);
  const auto vector = time_each(n_queries, [&](std::size_t q) {
    auto r = search_vector_index(index, qvec[q], pool);
    if (!r) die(r.error().context);
    quantised_top[q] = std::move(*r);
  });
  std::vector<std::vector<std::size_t>> exact_top(n_queries);
  const auto brute = time_each(n_queries, [&](std::size_t q) {
    std::vector<std::pair<float, std::size_t>> scored(n_chunks);
    const float* qp = qvec[q].data();
    for (std::size_t i = 0; i < n_chunks; ++i) {
      const float* v = flat.data() + i * dim;
      // Eight running sums, so the compiler can keep them in vector lanes.
      float acc[8] = {};
      for (std::size_t j = 0; j + 8 <= dim; j += 8) {
        for (std::size_t l = 0; l < 8; ++l) acc[l] += v[j + l] * qp[j + l];
      }
      const float s = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
      scored[i] = {-s, i};
    }
    std::partial_sort(scored.begin(), scored.begin() + kK, scored.end());
    for (std::size_t i = 0; i < kK; ++i) exact_top[q].push_back(scored[i].second);
  });
  const auto hybrid = time_each(n_queries, [&](std::size_t q) {
    auto hits = hybrid_search_kb(index, *store, *kb, qvec[q], qtext[q], kK);
    if (!hits) die(hits.error().context);
    sink += hits->size();
  });

  // Exact top 10 found in the quantised top 10, and in the candidate pool
  // that the fusion takes from the vector side.
  std::size_t found = 0;
  std::size_t in_pool = 0;
  for (std::size_t q = 0; q < n_queries; ++q) {
    std::set<int64_t> top;
    std::set<int64_t> all;
    for (std::size_t r = 0; r < quantised_top[q].size(); ++r) {
      if (r < kK) top.insert(quantised_top[q][r].first);
      all.insert(quantised_top[q][r].first);
    }
    for (std::size_t id : exact_top[q]) {
      found += top.contains(static_cast<int64_t>(id));
      in_pool += all.contains(static_cast<int64_t>(id));
    }
  }

  auto row = [](const char* name, Percentiles a, const char* base_name, Percentiles b) {
    fmt::print("| {:<8} | {:>8.2f} | {:>8.2f} | {:<22} | {:>8.2f} | {:>8.2f} | {:>6.2f} | {:>6.2f} |\n", name,
               a.p50, a.p99, base_name, b.p50, b.p99, a.p50 / b.p50, a.p99 / b.p99);
  };
  const Percentiles both{fts_alone.p50 + brute.p50, fts_alone.p99 + brute.p99};
  fmt::print(
      "| search   | p50 (ms) | p99 (ms) | baseline               | p50 (ms) | p99 (ms) | p50 x  | p99 x  "
      "|\n");
  fmt::print("|---|---|---|---|---|---|---|---|\n");
  row("keyword", keyword, "FTS5 alone (LIMIT 10)", fts_alone);
  row("vector", vector, "float32 brute force", brute);
  row("hybrid", hybrid, "FTS5 + brute force", both);
  fmt::print("\nexact top {} found in the quantised top {}: {:.3f}; in its {} candidates: {:.3f}\n", kK, kK,
             static_cast<double>(found) / static_cast<double>(kK * n_queries), pool,
             static_cast<double>(in_pool) / static_cast<double>(kK * n_queries));
  const auto bytes = fs::file_size(index.path);
  fmt::print("sidecar: {} bytes, {:.1f} bytes per chunk (float32 would be {} bytes)\n", bytes,
             static_cast<double>(bytes) / static_cast<double>(n_chunks), dim * 4);
  fmt::print("(checksum {})\n", sink % 10);
  sqlite3_close(bare);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
