#include "ardvex/kb/vector_index.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "kb_test_util.hpp"

namespace ardvex::kb {
namespace {
namespace fs = std::filesystem;

std::vector<int64_t> iota_ids(std::size_t n, int64_t first = 0) {
  std::vector<int64_t> ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i] = first + static_cast<int64_t>(i);
  return ids;
}

// Exact inner-product top k.
std::vector<int64_t> exact_top(const std::vector<std::vector<float>>& data, const std::vector<float>& q,
                               std::size_t k) {
  std::vector<std::pair<double, int64_t>> scored;
  for (std::size_t i = 0; i < data.size(); ++i) {
    double s = 0;
    for (std::size_t j = 0; j < q.size(); ++j) s += static_cast<double>(data[i][j]) * q[j];
    scored.emplace_back(-s, static_cast<int64_t>(i));
  }
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(k), scored.end());
  std::vector<int64_t> out;
  for (std::size_t i = 0; i < k; ++i) out.push_back(scored[i].second);
  return out;
}

template <class T>
void put(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof(T));
}

// A sidecar's bytes from its fields, for files this build would not write.
std::string tvim_bytes(uint8_t version, uint8_t bit_width, uint32_t dim, uint32_t n, const std::string& codes,
                       const std::vector<float>& scalars, std::optional<std::vector<float>> calib,
                       const std::vector<uint64_t>& ids) {
  std::string out = "TVIM";
  put(out, version);
  put(out, bit_width);
  put(out, dim);
  put(out, n);
  out += codes;
  for (float s : scalars) put(out, s);
  if (calib) {
    put(out, static_cast<uint32_t>(calib->size() / 2));
    for (float c : *calib) put(out, c);
  }
  for (uint64_t id : ids) put(out, id);
  return out;
}

class KbVectorIndexFile : public ::testing::Test {
 protected:
  fs::path sidecar() const { return kb_sidecar_path(dir_.path(), 7); }
  KbVectorIndex holder() const { return KbVectorIndex{std::nullopt, sidecar()}; }
  std::string error_of(const fs::path& path) {
    auto r = load_vector_index(path);
    return r ? std::string("<loaded>") : r.error().context;
  }
  ardvex::testing::TempDir dir_{"ardvex-tvim"};
};

TEST_F(KbVectorIndexFile, SidecarPathAndTemporaryName) {
  EXPECT_EQ(kb_sidecar_path("/p/kb", 7), fs::path("/p/kb/kb-7.tvim"));
  EXPECT_EQ(vector_index_temp_path("/p/kb/kb-7.tvim", 512), fs::path("/p/kb/kb-7.tvim.512.tmp"));
}

TEST_F(KbVectorIndexFile, SaveWritesTheLayoutAndLoadGivesTheSameSearch) {
  KbVectorIndex h = holder();
  const auto data = test::random_embeddings(300, 64, 1);
  ASSERT_TRUE(add_vectors(h, data, iota_ids(300, 1000)));
  ASSERT_TRUE(save_vector_index(h));
  const std::string bytes = test::read_file(sidecar());
  ASSERT_GE(bytes.size(), 5u);
  EXPECT_EQ(bytes.substr(0, 5), std::string("TVIM\x03", 5));
  const std::size_t n = 300, dim = 64, code = 2 * n * dim / 8;
  EXPECT_EQ(bytes.size(), 14 + code + 4 * n + 4 + 8 * dim + 8 * n);
  for (const auto& e : fs::directory_iterator(dir_.path())) EXPECT_EQ(e.path(), sidecar());

  auto loaded = load_vector_index(sidecar());
  ASSERT_TRUE(loaded) << loaded.error().context;
  KbVectorIndex back{std::move(*loaded), sidecar()};
  EXPECT_EQ(vector_index_len(back), 300u);
  for (std::size_t q = 0; q < 5; ++q) {
    EXPECT_EQ(*search_vector_index(back, data[q], 10), *search_vector_index(h, data[q], 10));
  }
  EXPECT_EQ(back.index->parts().ids, h.index->parts().ids);
  EXPECT_EQ(back.index->parts().codes, h.index->parts().codes);
}

TEST_F(KbVectorIndexFile, SavingAnAbsentIndexWritesNothing) {
  test::write_file(sidecar(), "keep me");
  ASSERT_TRUE(save_vector_index(holder()));
  EXPECT_EQ(test::read_file(sidecar()), "keep me");
}

TEST_F(KbVectorIndexFile, SearchFindsTheNearestVectorsAfterQuantisation) {
  KbVectorIndex h = holder();
  const auto data = test::random_embeddings(2000, 256, 2);
  ASSERT_TRUE(add_vectors(h, data, iota_ids(2000)));
  const auto queries = test::random_embeddings(50, 256, 3);
  std::size_t found = 0;
  std::size_t self_first = 0;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto truth = exact_top(data, queries[i], 10);
    const auto got = *search_vector_index(h, queries[i], 10);
    ASSERT_EQ(got.size(), 10u);
    for (std::size_t r = 1; r < got.size(); ++r) EXPECT_GE(got[r - 1].second, got[r].second);
    std::set<int64_t> got_ids;
    for (const auto& [id, score] : got) got_ids.insert(id);
    for (int64_t id : truth) found += got_ids.contains(id);
    // A stored vector is its own best match.
    self_first += (*search_vector_index(h, data[i * 7], 1)).front().first == static_cast<int64_t>(i * 7);
  }
  EXPECT_GE(static_cast<double>(found) / (10.0 * queries.size()), 0.6);
  EXPECT_GE(self_first, 48u);
}

TEST_F(KbVectorIndexFile, AddingChecksEveryEmbeddingBeforeAnythingIsAdded) {
  KbVectorIndex h = holder();
  ASSERT_TRUE(add_vectors(h, {}, {}));
  EXPECT_FALSE(h.index.has_value());

  struct Case {
    std::vector<std::vector<float>> embeddings;
    const char* text;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {{std::vector<float>(12, 0.1f)}, "向量索引错误: 嵌入维度 12 必须是 8 的正倍数"},
      {{std::vector<float>{}}, "向量索引错误: 嵌入维度 0 必须是 8 的正倍数"},
      {{std::vector<float>(8, 0.1f), std::vector<float>(16, 0.1f)}, "向量索引错误: 嵌入维度不一致: 16 vs 8"},
      {{std::vector<float>(8, 0.1f), std::vector<float>{1, 2, 3, nan, 5, 6, 7, 8}},
       "向量索引错误: 嵌入含非有限值(NaN/Inf)"},
      {{std::vector<float>(65544, 0.1f)}, "向量索引错误: 建索引失败: DimTooLarge { dim: 65544, max: 65536 }"},
  };
  for (const Case& c : cases) {
    auto r = add_vectors(h, c.embeddings, iota_ids(c.embeddings.size()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, KbErrc::Index);
    EXPECT_EQ(r.error().context, c.text);
    EXPECT_FALSE(h.index.has_value());
  }
}

TEST_F(KbVectorIndexFile, TheIndexRefusesVectorsOfAnotherModelOrRepeatedIds) {
  KbVectorIndex h = holder();
  ASSERT_TRUE(add_vectors(h, test::random_embeddings(2, 1024, 4), {0, 1}));
  struct Case {
    std::size_t count;
    std::size_t dim;
    std::vector<int64_t> ids;
    const char* text;
  };
  const std::vector<Case> cases = {
      {1, 768, {5}, "add_with_ids: VectorBufferNotMultipleOfDim { vectors_len: 768, dim: 1024 }"},
      {4, 768, {5, 6, 7, 8}, "add_with_ids: IdsCountMismatch { expected: 3, got: 4 }"},
      {1, 1024, {1}, "add_with_ids: IdAlreadyPresent(1)"},
      {2, 1024, {9, 9}, "add_with_ids: IdAlreadyPresent(9)"},
  };
  for (const Case& c : cases) {
    auto r = add_vectors(h, test::random_embeddings(c.count, c.dim, 5), c.ids);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().context, std::string("向量索引错误: ") + c.text);
    EXPECT_EQ(vector_index_len(h), 2u);
  }
}

TEST_F(KbVectorIndexFile, RemovingMovesTheLastVectorAndKeepsTheRestFindable) {
  KbVectorIndex h = holder();
  const auto data = test::random_embeddings(20, 32, 6);
  ASSERT_TRUE(add_vectors(h, data, iota_ids(20)));
  EXPECT_FALSE(remove_vector(h, 99));
  EXPECT_EQ(vector_index_len(h), 20u);
  EXPECT_TRUE(remove_vector(h, 3));
  EXPECT_FALSE(remove_vector(h, 3));
  EXPECT_EQ(vector_index_len(h), 19u);
  for (int64_t id = 0; id < 20; ++id) {
    if (id == 3) continue;
    const auto best = *search_vector_index(h, data[static_cast<std::size_t>(id)], 1);
    EXPECT_EQ(best.front().first, id);
  }
  const auto all = *search_vector_index(h, data[3], 100);
  EXPECT_EQ(all.size(), 19u);
  for (const auto& [id, s] : all) EXPECT_NE(id, 3);
  KbVectorIndex empty = holder();
  EXPECT_FALSE(remove_vector(empty, 0));
}

TEST_F(KbVectorIndexFile, SearchChecksTheQueryOnlyWhenThereIsSomethingToSearch) {
  KbVectorIndex absent = holder();
  EXPECT_TRUE(search_vector_index(absent, std::vector<float>(3, 0.0f), 5)->empty());
  KbVectorIndex h = holder();
  ASSERT_TRUE(add_vectors(h, test::random_embeddings(3, 16, 7), iota_ids(3)));
  EXPECT_TRUE(search_vector_index(h, std::vector<float>(3, 0.0f), 0)->empty());
  std::vector<float> bad(16, 0.1f);
  bad[4] = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> query;
    const char* text;
  };
  for (const Case& c : {Case{std::vector<float>(8, 0.1f), "向量索引错误: 查询维度 8 与索引 16 不符"},
                        Case{bad, "向量索引错误: 查询向量含非有限值(NaN/Inf)"}}) {
    auto r = search_vector_index(h, c.query, 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().context, c.text);
  }
  // An index read back without a dimension.
  test::write_file(sidecar(), tvim_bytes(3, 2, 0, 0, "", {}, std::vector<float>{}, {}));
  auto lazy = load_vector_index(sidecar());
  ASSERT_TRUE(lazy) << lazy.error().context;
  KbVectorIndex l{std::move(*lazy), sidecar()};
  EXPECT_EQ(search_vector_index(l, std::vector<float>(8, 0.1f), 3).error().context,
            "向量索引错误: 索引尚未确定维度");
  // It takes its dimension from the first vectors added.
  ASSERT_TRUE(add_vectors(l, test::random_embeddings(2, 24, 8), {4, 5}));
  EXPECT_EQ(l.index->dim(), 24u);
}

TEST_F(KbVectorIndexFile, ResetDeletesTheSidecar) {
  KbVectorIndex h = holder();
  ASSERT_TRUE(add_vectors(h, test::random_embeddings(2, 8, 9), {0, 1}));
  ASSERT_TRUE(save_vector_index(h));
  ASSERT_TRUE(reset_vector_index(h));
  EXPECT_FALSE(h.index.has_value());
  EXPECT_FALSE(fs::exists(sidecar()));
  EXPECT_TRUE(reset_vector_index(h));
}

TEST_F(KbVectorIndexFile, VersionTwoFilesReadLikeUncalibratedVersionThree) {
  // Two 8-dimensional vectors at 2 bits: 2 code bytes each.
  const std::string codes = std::string("\x1b\xe4\xff\x00", 4);
  const std::vector<float> scalars = {0.5f, 0.25f};
  const std::vector<uint64_t> ids = {11, 22};
  test::write_file(dir_.path() / "v2.tvim", tvim_bytes(2, 2, 8, 2, codes, scalars, std::nullopt, ids));
  test::write_file(dir_.path() / "v3.tvim",
                   tvim_bytes(3, 2, 8, 2, codes, scalars, std::vector<float>{}, ids));
  auto v2 = load_vector_index(dir_.path() / "v2.tvim");
  auto v3 = load_vector_index(dir_.path() / "v3.tvim");
  ASSERT_TRUE(v2) << v2.error().context;
  ASSERT_TRUE(v3) << v3.error().context;
  EXPECT_EQ(v2->parts().ids, v3->parts().ids);
  EXPECT_EQ(v2->parts().codes, v3->parts().codes);
  EXPECT_EQ(v2->parts().scalars, scalars);
  EXPECT_EQ(v2->parts().shift, std::vector<float>(8, 0.0f));
  EXPECT_EQ(v2->parts().scale, std::vector<float>(8, 1.0f));
  const std::vector<float> q = {1, -1, 0.5f, 2, 0, 1, -2, 0.25f};
  EXPECT_EQ(v2->search(q, 2), v3->search(q, 2));
  // A later save writes the filled calibration.
  KbVectorIndex h{std::move(*v2), dir_.path() / "v2.tvim"};
  ASSERT_TRUE(save_vector_index(h));
  EXPECT_EQ(test::read_file(dir_.path() / "v2.tvim").size(), 14 + 4 + 8 + 4 + 64 + 16u);
}

TEST_F(KbVectorIndexFile, OtherBitWidthsReadBackAndSearch) {
  for (uint8_t bits : {uint8_t{3}, uint8_t{4}}) {
    auto index = QuantizedIndex::create(40, bits);
    ASSERT_TRUE(index);
    const auto data = test::random_embeddings(64, 40, bits);
    std::vector<float> flat;
    for (const auto& v : data) flat.insert(flat.end(), v.begin(), v.end());
    std::vector<uint64_t> ids(64);
    for (std::size_t i = 0; i < 64; ++i) ids[i] = i;
    ASSERT_TRUE(index->add_with_ids(flat, ids));
    KbVectorIndex h{std::move(*index), sidecar()};
    ASSERT_TRUE(save_vector_index(h));
    auto back = load_vector_index(sidecar());
    ASSERT_TRUE(back) << back.error().context;
    EXPECT_EQ(back->bit_width(), bits);
    for (std::size_t i = 0; i < 64; i += 9) EXPECT_EQ(back->search(data[i], 1).front().first, i) << int(bits);
  }
  EXPECT_EQ(QuantizedIndex::create(16, 5).error(), "BitWidthOutOfRange(5)");
  EXPECT_EQ(QuantizedIndex::create(12, 2).error(), "DimNotPositiveMultipleOf8(12)");
}

TEST_F(KbVectorIndexFile, DamagedHeadersAreRefusedWithTheirReason) {
  const std::string good = tvim_bytes(3, 2, 8, 1, std::string(2, '\0'), {1.0f}, std::vector<float>{}, {5});
  struct Case {
    std::string bytes;
    TvimErrc kind;
    std::string text;
  };
  std::string dup = tvim_bytes(3, 2, 8, 2, std::string(4, '\0'), {1.0f, 1.0f}, std::vector<float>{}, {5, 5});
  std::string calib = good;
  calib[14 + 2 + 4] = 5;  // n_calib
  const std::vector<Case> cases = {
      {"TVI", TvimErrc::UnexpectedEof, "unexpected end of file"},
      {"TVIX" + good.substr(4), TvimErrc::InvalidData, "not a TVIM file: wrong magic"},
      {"TVIM", TvimErrc::UnexpectedEof, "unexpected end of file"},
      {good.substr(0, 10), TvimErrc::UnexpectedEof, "unexpected end of file"},
      {tvim_bytes(9, 2, 8, 0, "", {}, std::nullopt, {}), TvimErrc::InvalidData,
       "unsupported .tvim format version: 9 (this build supports versions 2 and 3)"},
      {tvim_bytes(3, 5, 8, 0, "", {}, std::vector<float>{}, {}), TvimErrc::InvalidData,
       "invalid bit_width 5: must be 2, 3, or 4"},
      {tvim_bytes(3, 2, 0, 3, "", {}, std::vector<float>{}, {}), TvimErrc::InvalidData,
       "dim 0 (lazy sentinel) requires n_vectors 0, got 3"},
      {tvim_bytes(3, 2, 12, 0, "", {}, std::vector<float>{}, {}), TvimErrc::InvalidData,
       "invalid dim 12: must be a multiple of 8"},
      {tvim_bytes(3, 2, 65544, 0, "", {}, std::vector<float>{}, {}), TvimErrc::InvalidData,
       "invalid dim 65544: exceeds maximum 65536"},
      {calib, TvimErrc::InvalidData, "invalid TQ+ n_calib 5: must be 0 or equal to dim 8"},
      {dup, TvimErrc::InvalidData, "duplicate ids in .tvim file"},
      {good.substr(0, good.size() - 3), TvimErrc::UnexpectedEof, "truncated file: expected 8 bytes, got 5"},
      {good.substr(0, 15), TvimErrc::UnexpectedEof, "truncated file: expected 2 bytes, got 1"},
      {good.substr(0, 17), TvimErrc::UnexpectedEof, "truncated file: expected 4 bytes, got 1"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path p = dir_.path() / ("case" + std::to_string(i) + ".tvim");
    test::write_file(p, cases[i].bytes);
    auto r = load_vector_index(p);
    ASSERT_FALSE(r) << i;
    EXPECT_EQ(r.error().kind, cases[i].kind) << i;
    EXPECT_EQ(r.error().context, cases[i].text) << i;
    EXPECT_EQ(test::read_file(p), cases[i].bytes) << i;
  }
  std::string v1 = good;
  v1[4] = 1;
  test::write_file(dir_.path() / "v1.tvim", v1);
  EXPECT_NE(error_of(dir_.path() / "v1.tvim").find("format version 1"), std::string::npos);
  EXPECT_EQ(load_vector_index(dir_.path() / "missing.tvim").error().kind, TvimErrc::Io);
  // Bytes after the ids are not read.
  test::write_file(dir_.path() / "tail.tvim", good + "trailing");
  EXPECT_EQ(error_of(dir_.path() / "tail.tvim"), "<loaded>");
}

TEST_F(KbVectorIndexFile, AHeaderClaimingHugeArraysCannotMakeTheLoaderAllocateThem) {
  // 4 bits x 65536 x (2^32 - 1) claims about 128 TiB of codes in a file of
  // a few bytes. Under a 1 GiB address-space limit an attempt to allocate
  // what the header claims would throw.
  const fs::path p = dir_.path() / "huge.tvim";
  test::write_file(p, tvim_bytes(3, 4, 65536, 0xFFFFFFFFu, std::string(100, '\0'), {}, std::nullopt, {}));
  const fs::path p2 = dir_.path() / "huge-ids.tvim";
  // Small codes but 2^32 - 1 ids claimed: the scalars and ids stay bounded too.
  test::write_file(p2, tvim_bytes(3, 2, 8, 0xFFFFFFFFu, std::string(64, '\0'), {}, std::nullopt, {}));
  ardvex::testing::ForkedChild child([&](ardvex::testing::ChildSignals&) {
    rlimit limit{1u << 30, 1u << 30};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 3;
    auto a = load_vector_index(p);
    if (a || a.error().context != "truncated file: expected 140737488322560 bytes, got 100") return 4;
    auto b = load_vector_index(p2);
    if (b || b.error().context != "truncated file: expected 8589934590 bytes, got 64") return 5;
    return 0;
  });
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace ardvex::kb
