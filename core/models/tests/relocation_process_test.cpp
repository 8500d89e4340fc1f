// A move between two store roots killed (SIGKILL) at each of its steps
// recovers, on the next run, to exactly one complete copy of the model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/models/relocation_records.hpp"
#include "relocation_support.hpp"

namespace fs = std::filesystem;
using namespace ardvex::models;
using namespace ardvex::models::test;

namespace {

const std::vector<std::pair<std::string, std::string>> kMovedFiles{{"m.gguf", std::string(1 << 20, 'w')},
                                                              {"mmproj.gguf", "projector"}};

ardvex::platform::ChildProcess start_mover(const TwoRoots& roots, const std::string& stop_at) {
  ardvex::platform::SpawnOptions options;
  options.program = ARDVEX_RELOCATION_DRIVER;
  options.args = {roots.data.path().string(), roots.src.path().string(), roots.dst.path().string(), "fam:m",
                  stop_at};
  options.stdout_mode = ardvex::platform::StdStream::Pipe;
  options.stderr_mode = ardvex::platform::StdStream::Null;
  auto child = ardvex::platform::ChildProcess::spawn(options);
  if (!child) throw std::runtime_error("cannot start the relocation driver");
  return std::move(*child);
}

// Reads the child's output until it says it waits at its step.
bool wait_until_at(ardvex::platform::ChildProcess& child) {
  auto out = child.take_stdout();
  std::string seen;
  char buffer[64];
  while (seen.find('\n') == std::string::npos) {
    auto got = ardvex::platform::read_some(out, buffer);
    if (!got || *got == 0) return false;
    seen.append(buffer, *got);
  }
  return seen.starts_with("AT ");
}

std::vector<fs::path> records(const fs::path& data_root) {
  std::vector<fs::path> out;
  if (!fs::exists(migrations_dir(data_root))) return out;
  for (const auto& e : fs::directory_iterator(migrations_dir(data_root)))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

}  // namespace

TEST(ModelsRelocationProcess, KilledAtEveryStepRecoversToExactlyOneCopy) {
  const char* steps[] = {"prepared",       "staged",    "ingesting",     "placed",
                         "target_durable", "committed", "source_cleanup"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    TwoRoots roots;
    const auto blobs = roots.install(roots.src.path(), "fam:m", kMovedFiles);
    auto child = start_mover(roots, step);
    ASSERT_TRUE(wait_until_at(child));
    child.kill();
    child.wait();
    const auto left = records(roots.data.path());
    ASSERT_EQ(left.size(), 1u);
    make_stale(left.front());

    auto summary = recover_relocations_in(roots.data.path(), roots.finder());
    ASSERT_TRUE(summary) << summary.error().context;
    EXPECT_EQ(summary->rolled_back + summary->rolled_forward, 1u);
    EXPECT_TRUE(records(roots.data.path()).empty());
    const bool at_src = holds_complete_copy(roots.src.path(), "fam-m", kMovedFiles);
    const bool at_dst = holds_complete_copy(roots.dst.path(), "fam-m", kMovedFiles);
    EXPECT_NE(at_src, at_dst) << "exactly one complete copy";
    EXPECT_TRUE(at_src ? !holds_anything_of(roots.dst.path(), "fam-m")
                       : !holds_anything_of(roots.src.path(), "fam-m"));
    const fs::path gone_from = at_src ? roots.dst.path() : roots.src.path();
    for (const auto& b : blobs) EXPECT_FALSE(fs::exists(blob_path_for(gone_from, b.sha256))) << b.sha256;
    const fs::path staging = roots.dst.path() / ".migrating";
    EXPECT_TRUE(!fs::exists(staging) || fs::is_empty(staging));
  }
}

TEST(ModelsRelocationProcess, AnUninterruptedMoveLeavesNoRecord) {
  TwoRoots roots;
  roots.install(roots.src.path(), "fam:m", kMovedFiles);
  auto child = start_mover(roots, "none");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(records(roots.data.path()).empty());
  EXPECT_TRUE(holds_complete_copy(roots.dst.path(), "fam-m", kMovedFiles));
  EXPECT_FALSE(holds_anything_of(roots.src.path(), "fam-m"));

  // Moving back onto a root that already holds the model is refused.
  roots.install(roots.src.path(), "fam:m", kMovedFiles);
  auto again = start_mover(roots, "none");
  EXPECT_EQ(again.wait(), 1);
  EXPECT_TRUE(holds_complete_copy(roots.src.path(), "fam-m", kMovedFiles));
  EXPECT_TRUE(holds_complete_copy(roots.dst.path(), "fam-m", kMovedFiles));
}
