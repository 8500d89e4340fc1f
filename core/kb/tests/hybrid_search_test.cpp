#include "ardvex/kb/hybrid_search.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "ardvex/testing/temp_home.hpp"
#include "hit_order.hpp"
#include "kb_test_util.hpp"

namespace ardvex::kb {
namespace {
namespace fs = std::filesystem;

int64_t now_stamp(const fs::path& p) {
  const auto t = std::chrono::file_clock::to_sys(fs::last_write_time(p)).time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t).count();
}

class KbHybridSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_kb_store_at(dir_.path() / "ardvex.sqlite");
    ASSERT_TRUE(s);
    store_.emplace(std::move(*s));
    fs::create_directories(dir_.path() / "docs");
    kb_ = *register_kb_folder(*store_, dir_.path() / "docs");
  }

  // Writes a source file made of the texts and stores one chunk per text
  // under consecutive slots from `first_slot`, with the file's real stamp.
  fs::path add_file(const std::string& name, const std::vector<std::string>& texts, int64_t first_slot) {
    const fs::path path = dir_.path() / "docs" / name;
    std::string body;
    for (const auto& t : texts) body += t;
    test::write_file(path, body);
    std::vector<int64_t> slots;
    for (std::size_t i = 0; i < texts.size(); ++i) slots.push_back(first_slot + static_cast<int64_t>(i));
    EXPECT_TRUE(store_file_chunks(*store_, kb_, path, now_stamp(path), static_cast<int64_t>(body.size()),
                                  test::chunks_of(texts), slots));
    return path;
  }

  KbVectorIndex index_of(const std::vector<std::vector<float>>& data, std::vector<int64_t> ids = {}) {
    if (ids.empty()) {
      for (std::size_t i = 0; i < data.size(); ++i) ids.push_back(static_cast<int64_t>(i));
    }
    KbVectorIndex index{std::nullopt, dir_.path() / "kb-1.tvim"};
    EXPECT_TRUE(add_vectors(index, data, ids));
    return index;
  }

  ardvex::testing::TempDir dir_{"ardvex-kbsearch"};
  std::optional<KbStore> store_;
  int64_t kb_ = 0;
};

std::string filler(std::size_t i) {
  return "filler chunk number " + std::to_string(i) + " about nothing in particular. ";
}

TEST_F(KbHybridSearch, EmptyKbWithoutSidecarHasNoHits) {
  KbVectorIndex absent{std::nullopt, dir_.path() / "kb-1.tvim"};
  auto hits = hybrid_search_kb(absent, *store_, kb_, std::vector<float>(8, 0.1f), "anything at all", 5);
  ASSERT_TRUE(hits) << hits.error().context;
  EXPECT_TRUE(hits->empty());
}

TEST_F(KbHybridSearch, IndexAndChunkTableOutOfStepIsRefused) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 12; ++i) texts.push_back(filler(i));
  add_file("a.md", texts, 0);
  KbVectorIndex index = index_of(test::random_embeddings(10, 16, 1));
  // Even a keyword-only query (no usable embedding) is refused.
  auto hits = hybrid_search_kb(index, *store_, kb_, {}, "filler chunk", 5);
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().kind, KbErrc::Index);
  EXPECT_EQ(hits.error().context,
            "向量索引错误: 向量索引与元数据不一致（sidecar 10 向量 vs DB 12 "
            "块）——索引文件可能缺失/损坏，请重建该知识库");
}

TEST_F(KbHybridSearch, RanksFromBothSearchesAreFused) {
  constexpr std::size_t n = 150;
  const auto data = test::random_embeddings(n, 64, 2);
  KbVectorIndex index = index_of(data);
  const std::size_t k = 3;
  // Chunks the vector search does not return for this query.
  const auto nearest = *search_vector_index(index, data[0], hybrid_candidate_pool(k));
  ASSERT_EQ(nearest.front().first, 0);
  std::set<int64_t> by_vector;
  for (const auto& [id, s] : nearest) by_vector.insert(id);
  int64_t outside = -1;
  for (int64_t s = static_cast<int64_t>(n) - 1; s >= 0 && outside < 0; --s) {
    if (!by_vector.contains(s)) outside = s;
  }
  ASSERT_GE(outside, 0);

  std::vector<std::string> texts;
  for (std::size_t i = 0; i < n; ++i) texts.push_back(filler(i));
  texts[0] = "needle phrase, needle phrase. ";
  texts[static_cast<std::size_t>(outside)] =
      "a needle phrase lost among many other words of a long sentence. ";
  add_file("a.md", texts, 0);

  auto hits = hybrid_search_kb(index, *store_, kb_, data[0], "  needle phrase ", k);
  ASSERT_TRUE(hits) << hits.error().context;
  ASSERT_EQ(hits->size(), k);
  const KbHit& top = (*hits)[0];
  EXPECT_EQ(top.slot_id, 0);
  EXPECT_EQ(top.score, static_cast<float>(2.0 / 60));
  EXPECT_TRUE(top.matched_vector && top.matched_keyword);
  EXPECT_EQ(top.vector_score, nearest.front().second);
  EXPECT_EQ(top.path, (dir_.path() / "docs" / "a.md").string());
  EXPECT_EQ(top.byte_offset, 0);
  EXPECT_EQ(top.byte_len, static_cast<int64_t>(texts[0].size()));

  // Rank 1 of the vectors and rank 1 of the keywords score alike: the smaller
  // slot comes first.
  const int64_t second_vector = nearest[1].first;
  std::vector<int64_t> rest = {(*hits)[1].slot_id, (*hits)[2].slot_id};
  EXPECT_EQ(rest, (std::vector<int64_t>{std::min(second_vector, outside), std::max(second_vector, outside)}));
  for (const KbHit& h : {(*hits)[1], (*hits)[2]}) {
    EXPECT_EQ(h.score, static_cast<float>(1.0 / 61));
    if (h.slot_id == outside) {
      EXPECT_FALSE(h.vector_score.has_value());
      EXPECT_TRUE(h.matched_keyword);
      EXPECT_FALSE(h.matched_vector);
    } else {
      EXPECT_TRUE(h.vector_score.has_value());
      EXPECT_FALSE(h.matched_keyword);
    }
  }
}

TEST_F(KbHybridSearch, ShortQueriesSearchVectorsOnly) {
  const auto data = test::random_embeddings(5, 16, 3);
  KbVectorIndex index = index_of(data);
  add_file("a.md", {"ne ne ne one ", "ne two ", "ne three ", "ne four ", "ne five "}, 0);
  for (const char* q : {"ne", " ne  ", "知识"}) {
    auto hits = hybrid_search_kb(index, *store_, kb_, data[1], q, 5);
    ASSERT_TRUE(hits) << hits.error().context;
    ASSERT_EQ(hits->size(), 5u);
    EXPECT_EQ(hits->front().slot_id, 1);
    for (const KbHit& h : *hits) EXPECT_FALSE(h.matched_keyword) << q;
  }
}

TEST_F(KbHybridSearch, CandidatePoolAndHitLimit) {
  struct Case {
    std::size_t k, pool;
  };
  for (const Case& c : {Case{1, 62}, Case{5, 70}, Case{8, 80}, Case{20, 200}}) {
    EXPECT_EQ(hybrid_candidate_pool(c.k), c.pool) << c.k;
  }
  constexpr std::size_t n = 100;
  const auto data = test::random_embeddings(n, 32, 4);
  KbVectorIndex index = index_of(data);
  std::vector<std::string> texts(n, "every chunk says the same words. ");
  add_file("a.md", texts, 0);
  auto hits = hybrid_search_kb(index, *store_, kb_, data[7], "same words", 5);
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 5u);
  for (std::size_t i = 1; i < hits->size(); ++i) EXPECT_GE((*hits)[i - 1].score, (*hits)[i].score);
}

TEST_F(KbHybridSearch, VectorIdsWithoutAChunkRowAreDropped) {
  const auto data = test::random_embeddings(4, 16, 5);
  KbVectorIndex index = index_of(data, {0, 1, 2, 99});
  add_file("a.md", {filler(0), filler(1), filler(2), filler(3)}, 0);
  auto hits = hybrid_search_kb(index, *store_, kb_, data[3], "", 10);
  ASSERT_TRUE(hits) << hits.error().context;
  EXPECT_EQ(hits->size(), 3u);
  for (const KbHit& h : *hits) EXPECT_NE(h.slot_id, 99);
}

TEST_F(KbHybridSearch, QuotesInTheQueryNeverBreakTheFullTextQuery) {
  const auto data = test::random_embeddings(3, 16, 6);
  KbVectorIndex index = index_of(data);
  add_file("a.md", {filler(0), "she said \"hi\" and left. ", filler(2)}, 0);
  auto hits = hybrid_search_kb(index, *store_, kb_, data[0], "said \"hi\" and", 1);
  ASSERT_TRUE(hits) << hits.error().context;
  ASSERT_EQ(hits->size(), 1u);
  // Found by both searches, it beats the nearest vector (1/60 alone).
  EXPECT_EQ(hits->front().slot_id, 1);
  auto unbalanced = hybrid_search_kb(index, *store_, kb_, data[0], "\"unbalanced", 3);
  EXPECT_TRUE(unbalanced) << unbalanced.error().context;
}

TEST_F(KbHybridSearch, VectorSearchFailuresEndTheSearch) {
  KbVectorIndex index = index_of(test::random_embeddings(2, 16, 7));
  add_file("a.md", {filler(0), filler(1)}, 0);
  auto hits = hybrid_search_kb(index, *store_, kb_, std::vector<float>(8, 0.1f), "filler", 3);
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().context, "向量索引错误: 查询维度 8 与索引 16 不符");
}

TEST(KbHitOrder, EqualScoresPutHitsOfBothSearchesFirstThenSmallerSlots) {
  auto hit = [](int64_t slot, float score, bool vector, bool keyword) {
    KbHit h;
    h.slot_id = slot;
    h.score = score;
    h.matched_vector = vector;
    h.matched_keyword = keyword;
    return h;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<KbHit> hits = {hit(9, 0.01f, true, false), hit(-4, 0.01f, false, true),
                             hit(5, 0.02f, true, false), hit(8, 0.01f, true, true),
                             hit(2, 0.01f, true, true),  hit(1, 0.001f, true, true)};
  detail::order_hits(hits);
  std::vector<int64_t> order;
  for (const KbHit& h : hits) order.push_back(h.slot_id);
  EXPECT_EQ(order, (std::vector<int64_t>{5, 2, 8, -4, 9, 1}));

  // A score that does not compare ties with everything and falls back on the
  // other keys instead of breaking the sort.
  std::vector<KbHit> with_nan = {hit(3, nan, true, false), hit(1, nan, true, false)};
  detail::order_hits(with_nan);
  EXPECT_EQ(with_nan[0].slot_id, 1);
}

TEST(KbFtsPhrase, QueriesBecomeOnePhrase) {
  struct Case {
    const char* query;
    std::optional<std::string> phrase;
  };
  const Case cases[] = {
      {"  知识库混合检索  ", "\"知识库混合检索\""},
      {"say \"hi\" now", "\"say \"\"hi\"\" now\""},
      {"abc", "\"abc\""},
      {"ab", std::nullopt},
      {"  ab  ", std::nullopt},
      {"知识", std::nullopt},
      {"\u3000知识库\u3000", "\"知识库\""},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(build_fts_phrase_query(c.query), c.phrase) << c.query;
}

TEST_F(KbHybridSearch, ReadChunkTextGivesNothingForAnyProblem) {
  const fs::path p = dir_.path() / "t.txt";
  test::write_file(p, "hello \xe4\xb8\xad world \xff tail");
  struct Case {
    int64_t offset, len;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {0, 5, "hello"},       {6, 3, "\xe4\xb8\xad"}, {0, 0, ""},
      {6, 2, std::nullopt},  {16, 1, std::nullopt},  {-1, 3, std::nullopt},
      {0, -3, std::nullopt}, {18, 10, std::nullopt}, {18, 4, "tail"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_chunk_text(p, c.offset, c.len), c.text) << c.offset << "+" << c.len;
  EXPECT_EQ(read_chunk_text(dir_.path() / "missing", 0, 1), std::nullopt);
}

TEST_F(KbHybridSearch, BackfillRestoresRowsOnlyFromUnchangedFiles) {
  const fs::path a = add_file("a.md", {"alpha first chunk ", "alpha second chunk "}, 0);
  const fs::path b = add_file("b.md", {"bravo only chunk "}, 2);
  const fs::path c = add_file("c.md", {"charlie only chunk "}, 3);
  EXPECT_EQ(*backfill_kb_fts(*store_, kb_), 0u);

  sqlite3_exec(store_->db(), "DELETE FROM kb_fts", nullptr, nullptr, nullptr);
  test::write_file(b, "bravo changed size!!");  // edited since it was indexed
  fs::remove(c);
  EXPECT_EQ(*backfill_kb_fts(*store_, kb_), 2u);
  auto slots = list_kb_fts_slots(*store_, kb_);
  EXPECT_EQ(std::set<int64_t>(slots->begin(), slots->end()), (std::set<int64_t>{0, 1}));
  EXPECT_EQ(*search_kb_fts(*store_, kb_, "\"second\"", 5), (std::vector<int64_t>{1}));
}

TEST_F(KbHybridSearch, BackfillNeverTrustsFilesDatedBefore1970) {
  const fs::path a = dir_.path() / "docs" / "old.md";
  test::write_file(a, "an old file chunk ");
  const std::chrono::sys_seconds y1960 = std::chrono::sys_days{std::chrono::year{1960} / 1 / 1};
  fs::last_write_time(a, std::chrono::file_clock::from_sys(y1960));
  // The folder scan records such a time as 0.
  ASSERT_TRUE(store_file_chunks(*store_, kb_, a, 0, 18, test::chunks_of({"an old file chunk "}), {0}));
  sqlite3_exec(store_->db(), "DELETE FROM kb_fts", nullptr, nullptr, nullptr);
  EXPECT_EQ(*backfill_kb_fts(*store_, kb_), 0u);
}

}  // namespace
}  // namespace ardvex::kb
