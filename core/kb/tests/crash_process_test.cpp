// Real second processes against one database: a writer killed inside a
// transaction, an indexing-like writer killed at arbitrary moments, and a
// writer that waits for another process's write lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "ardvex/kb/store.hpp"
#include "ardvex/kb/vector_index.hpp"
#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "kb_test_util.hpp"

namespace ardvex::kb {
namespace {
namespace fs = std::filesystem;
using ardvex::testing::ChildSignals;
using ardvex::testing::ForkedChild;

constexpr std::size_t kChunksPerFile = 20;
constexpr std::size_t kDim = 32;

class KbStoreProcess : public ::testing::Test {
 protected:
  fs::path db_path() const { return dir_.path() / "ardvex.sqlite"; }
  fs::path sidecar() const { return kb_sidecar_path(dir_.path(), 1); }
  int64_t make_kb() {
    auto store = open_kb_store_at(db_path());
    EXPECT_TRUE(store);
    fs::create_directories(dir_.path() / "docs");
    return *register_kb_folder(*store, dir_.path() / "docs");
  }
  ardvex::testing::TempDir dir_{"ardvex-kbcrash"};
};

std::vector<KbChunk> numbered_chunks(std::size_t file, std::size_t n) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < n; ++i)
    texts.push_back("file " + std::to_string(file) + " chunk " + std::to_string(i));
  return test::chunks_of(texts);
}

struct PauseInside {
  ChildSignals* signals;
  sqlite3* db;
  int calls = 0;
};

// Stops the writer for good once it is well inside its transaction.
int pause_inside_transaction(void* arg) {
  auto* p = static_cast<PauseInside*>(arg);
  if (++p->calls >= 20 && !sqlite3_get_autocommit(p->db)) {
    p->signals->ready();
    p->signals->wait_for_release();
    for (;;) ::pause();
  }
  return 0;
}

TEST_F(KbStoreProcess, WriterKilledInsideATransactionLeavesTheCommittedRows) {
  const int64_t kb = make_kb();
  {
    auto store = open_kb_store_at(db_path());
    ASSERT_TRUE(store_file_chunks(*store, kb, "/docs/one.md", 1, 10, numbered_chunks(1, 2), {0, 1}));
  }
  ForkedChild child([&](ChildSignals& signals) {
    auto store = open_kb_store_at(db_path());
    if (!store) return 2;
    PauseInside pause{&signals, store->db()};
    sqlite3_progress_handler(store->db(), 200, pause_inside_transaction, &pause);
    std::vector<int64_t> slots;
    for (int64_t s = 0; s < 2000; ++s) slots.push_back(10 + s);
    // Replaces one.md: its old rows are deleted first inside the transaction.
    (void)store_file_chunks(*store, kb, "/docs/one.md", 2, 20, numbered_chunks(1, 2000), slots);
    return 3;  // never reached: the handler stops it mid-transaction
  });
  ASSERT_TRUE(child.wait_ready());
  child.kill();
  EXPECT_EQ(child.wait(), -1);

  auto store = open_kb_store_at(db_path());
  ASSERT_TRUE(store) << store.error().context;
  EXPECT_EQ(test::text_scalar(store->db(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(*count_kb_chunks(*store, kb), 2);
  EXPECT_EQ(*count_kb_fts_rows(*store, kb), 2);
  EXPECT_EQ(list_kb_files(*store, kb)->at("/docs/one.md"), (KbFileStamp{1, 10}));
  EXPECT_EQ(test::unpaired_rows(store->db()), 0);
  // No lock was left behind: the next write goes through.
  EXPECT_TRUE(store_file_chunks(*store, kb, "/docs/two.md", 1, 1, numbered_chunks(2, 1), {2}));
}

// One indexing step per file: chunks into the store, vectors into the index,
// the sidecar saved; the order an indexing run uses.
int index_files_forever(const fs::path& db, const fs::path& sidecar, int64_t kb, ChildSignals& signals) {
  auto store = open_kb_store_at(db);
  if (!store) return 2;
  KbVectorIndex index{std::nullopt, sidecar};
  if (fs::exists(sidecar)) {
    auto loaded = load_vector_index(sidecar);
    if (!loaded) return 3;
    index.index = std::move(*loaded);
  }
  const int64_t first = *max_kb_slot(*store, kb) + 1;
  bool told = false;
  for (std::size_t file = static_cast<std::size_t>(first) / kChunksPerFile; file < 100000; ++file) {
    std::vector<int64_t> slots;
    for (std::size_t i = 0; i < kChunksPerFile; ++i)
      slots.push_back(static_cast<int64_t>(file * kChunksPerFile + i));
    const std::string path = "/docs/f" + std::to_string(file) + ".md";
    if (!store_file_chunks(*store, kb, path, 1, 1, numbered_chunks(file, kChunksPerFile), slots)) return 4;
    if (!add_vectors(index, test::random_embeddings(kChunksPerFile, kDim, static_cast<uint32_t>(file)),
                     slots)) {
      return 5;
    }
    if (!save_vector_index(index)) return 6;
    if (!told) {
      signals.ready();
      told = true;
    }
  }
  return 0;
}

TEST_F(KbStoreProcess, IndexingWriterKilledAtAnyMomentLeavesAConsistentStoreAndSidecar) {
  const int64_t kb = make_kb();
  for (int delay_ms : {5, 40, 150, 400}) {
    {
      ForkedChild child([&](ChildSignals& s) { return index_files_forever(db_path(), sidecar(), kb, s); });
      ASSERT_TRUE(child.wait_ready()) << "writer stopped early: " << child.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      child.kill();
      EXPECT_EQ(child.wait(), -1);
    }
    auto store = open_kb_store_at(db_path());
    ASSERT_TRUE(store) << store.error().context;
    EXPECT_EQ(test::unpaired_rows(store->db()), 0);
    // Every file's transaction is all or nothing.
    EXPECT_EQ(
        test::scalar(store->db(),
                     "SELECT COUNT(*) FROM (SELECT path FROM kb_chunk GROUP BY path HAVING COUNT(*) != 20)"),
        0);
    // The sidecar is one complete version: it loads, and it lags the store
    // by at most the file written after its last save.
    auto loaded = load_vector_index(sidecar());
    ASSERT_TRUE(loaded) << loaded.error().context;
    const auto chunks = *count_kb_chunks(*store, kb);
    const auto vectors = static_cast<int64_t>(loaded->size());
    EXPECT_LE(vectors, chunks);
    EXPECT_GE(vectors, chunks - static_cast<int64_t>(kChunksPerFile));
    for (uint64_t id : loaded->parts().ids) {
      ASSERT_TRUE(*get_kb_chunk_location(*store, kb, static_cast<int64_t>(id))) << id;
    }
    // Bring the two back in step the way a rebuild would, for the next round.
    if (vectors < chunks) {
      const int64_t max = *max_kb_slot(*store, kb);
      ASSERT_TRUE(delete_kb_file_rows(*store, kb, "/docs/f" + std::to_string(max / 20) + ".md"));
    }
  }
}

TEST_F(KbStoreProcess, AWriteWaitsForAnotherProcesssWriteLock) {
  const int64_t kb = make_kb();
  ForkedChild child([&](ChildSignals& signals) {
    auto store = open_kb_store_at(db_path());
    if (!store) return 2;
    if (sqlite3_exec(store->db(), "BEGIN IMMEDIATE; INSERT INTO kb_file VALUES(1, '/docs/other.md', 1, 1);",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      return 3;
    }
    signals.ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return sqlite3_exec(store->db(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 4;
  });
  ASSERT_TRUE(child.wait_ready());
  auto store = open_kb_store_at(db_path());
  ASSERT_TRUE(store);
  // Starts while the other process holds uncommitted writes; waits for them
  // instead of failing on a snapshot that went stale.
  auto r = store_file_chunks(*store, kb, "/docs/mine.md", 1, 1, numbered_chunks(1, 3), {0, 1, 2});
  ASSERT_TRUE(r) << r.error().context;
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(list_kb_files(*store, kb)->size(), 2u);
}

}  // namespace
}  // namespace ardvex::kb
