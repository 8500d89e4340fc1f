// The bounds of the kept Responses answers: count and bytes, oldest out first.
#include "serve/http/response_store.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

namespace ardvex::http {
namespace {

StoredResponse answer_of(std::size_t text_bytes) {
  return {{protocol::ChatMessage{.role = "user", .content = std::string(text_bytes, 'x')}},
          nlohmann::json::object()};
}

TEST(ServeResponseStore, KeepsTheNewestWithinItsBounds) {
  struct Case {
    const char* name;
    std::size_t max_count;
    std::size_t max_bytes;
    std::vector<std::size_t> puts;  // text bytes of answers "r0", "r1", …
    std::vector<bool> kept;
  };
  const std::vector<Case> cases = {
      {"within both bounds", 4, 10'000, {10, 10, 10}, {true, true, true}},
      {"the count bound drops the oldest", 2, 10'000, {10, 10, 10}, {false, true, true}},
      {"the byte bound drops as many as it must", 10, 10'000, {4'000, 4'000, 4'000}, {false, true, true}},
      {"one larger than the bound is never kept", 10, 10'000, {100, 20'000}, {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseStore store(c.max_count, c.max_bytes);
    for (std::size_t i = 0; i < c.puts.size(); ++i) store.put("r" + std::to_string(i), answer_of(c.puts[i]));
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_EQ(store.get("r" + std::to_string(i)).has_value(), c.kept[i]) << i;
    }
  }
}

TEST(ServeResponseStore, EraseFreesTheRoomItTook) {
  ResponseStore store(2, 10'000);
  store.put("a", answer_of(5));
  store.put("b", answer_of(5));
  EXPECT_TRUE(store.erase("a"));
  EXPECT_FALSE(store.erase("a"));
  store.put("c", answer_of(5));
  EXPECT_TRUE(store.get("b").has_value());
  EXPECT_TRUE(store.get("c").has_value());
  EXPECT_EQ(store.get("b")->conversation.at(0).content, std::string(5, 'x'));
}

// Answers of many short items hold many times their text in nodes and
// blocks: what the store keeps stays within its byte bound as the heap
// counts it.
TEST(ServeResponseStore, TheByteBoundHoldsForTheHeapTheAnswersTake) {
  constexpr std::size_t kBound = 4u << 20;
  const auto many_short_items = [] {
    StoredResponse response;
    for (int i = 0; i < 4000; ++i) {
      response.conversation.push_back(protocol::ChatMessage{.role = i % 2 ? "assistant" : "user", .content = "a"});
    }
    response.object = {{"id", "resp_1"}, {"output", nlohmann::json::array()}};
    for (int i = 0; i < 2000; ++i) {
      response.object["output"].push_back({{"type", "message"}, {"role", "assistant"}, {"text", "a"}});
    }
    return response;
  };
  const std::size_t before = mallinfo2().uordblks;
  {
    ResponseStore store(256, kBound);
    for (int i = 0; i < 64; ++i) store.put("resp_" + std::to_string(i), many_short_items());
    const std::size_t held = mallinfo2().uordblks - before;
    EXPECT_LE(held, kBound) << "the store holds " << held << " bytes against its bound of " << kBound;
    EXPECT_TRUE(store.get("resp_63").has_value());
    EXPECT_GT(held, kBound / 2) << "the bound is used, not left empty";
  }
}

}  // namespace
}  // namespace ardvex::http
