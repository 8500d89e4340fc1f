#include "ardvex/onnx/session.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "ardvex/onnx/tensor.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::onnx {
namespace {

namespace fs = std::filesystem;
const fs::path kGraphs = ARDVEX_ONNX_TEST_GRAPHS;

TEST(OnnxSession, RunsAGraphOnBorrowedInput) {
  auto session = open_session(kGraphs / "add_one.onnx", SessionSettings{.intra_op_threads = 1});
  ASSERT_TRUE(session) << session.error().context;
  std::array<float, 6> x{0, 1, 2, 3, 4, -1.5f};
  const std::array<int64_t, 2> shape{2, 3};
  std::vector<Ort::Value> inputs;
  inputs.push_back(borrow_tensor<float>(x, shape));
  auto out = run_session(*session, {"x"}, inputs, {"y"});
  ASSERT_TRUE(out) << out.error().context;
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ(tensor_shape(out->front()), (std::vector<int64_t>{2, 3}));
  auto y = tensor_view<float>(out->front(), 2);
  ASSERT_TRUE(y) << y.error().context;
  EXPECT_EQ(std::vector<float>(y->begin(), y->end()), (std::vector<float>{1, 2, 3, 4, 5, -0.5f}));
}

TEST(OnnxSession, RunsWithoutArenaOrMemoryPattern) {
  SessionSettings settings{
      .intra_op_threads = 2, .inter_op_threads = 1, .memory_pattern = false, .cpu_memory_arena = false};
  auto session = open_session(kGraphs / "add_one.onnx", settings);
  ASSERT_TRUE(session) << session.error().context;
  EXPECT_TRUE(require_inputs(*session, {"x"}));
  EXPECT_TRUE(require_outputs(*session, {"y"}));
}

TEST(OnnxSession, BrokenOrMissingFilesAreLoadErrors) {
  testing::TempDir dir;
  const fs::path garbage = dir.path() / "garbage.onnx";
  std::ofstream(garbage) << "this is not a protobuf graph";
  const fs::path truncated = dir.path() / "truncated.onnx";
  {
    std::ifstream in(kGraphs / "add_one.onnx", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  for (const fs::path& p : {dir.path() / "absent.onnx", garbage, truncated, dir.path()}) {
    auto session = open_session(p, {});
    ASSERT_FALSE(session) << p;
    EXPECT_EQ(session.error().kind, OnnxErrc::Load);
    EXPECT_NE(session.error().context.find(p.string()), std::string::npos) << session.error().context;
  }
}

TEST(OnnxSession, MismatchesAreErrorsNotCrashes) {
  auto session = open_session(kGraphs / "add_one.onnx", {});
  ASSERT_TRUE(session) << session.error().context;

  auto missing = require_inputs(*session, {"x", "speech"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().context.find("\"speech\""), std::string::npos);

  // Rank 3 against a rank-2 input: the runtime throws, we get a value.
  std::array<float, 2> x{1, 2};
  const std::array<int64_t, 3> shape{1, 1, 2};
  std::vector<Ort::Value> inputs;
  inputs.push_back(borrow_tensor<float>(x, shape));
  auto out = run_session(*session, {"x"}, inputs, {"y"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, OnnxErrc::Run);

  const std::array<int64_t, 2> good{1, 2};
  inputs.clear();
  inputs.push_back(borrow_tensor<float>(x, good));
  auto ok = run_session(*session, {"x"}, inputs, {"y"});
  ASSERT_TRUE(ok) << ok.error().context;
  EXPECT_FALSE(tensor_view<int64_t>(ok->front()));
  EXPECT_FALSE(tensor_view<float>(ok->front(), 3));
}

}  // namespace
}  // namespace ardvex::onnx
