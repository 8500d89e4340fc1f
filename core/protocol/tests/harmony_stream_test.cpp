#include "ardvex/protocol/harmony_stream.hpp"

#include <gtest/gtest.h>

namespace ardvex::protocol {
namespace {

TEST(ProtocolHarmony, StreamsOnlyTheFinalMessage) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::vector<std::string> pushes;
    std::string finish;
  };
  const Case cases[] = {
      {"analysis then final",
       {"<|channel|>analysis<|message|>Let me "
        "think.<|end|><|start|>assistant<|channel|>final<|message|>Hello!"
        "<|return|>"},
       {"Hello!"},
       ""},
      {"end marker held back", {"<|channel|>final<|message|>Hi", "<|e", "nd|>"}, {"Hi", "", ""}, ""},
      {"lone < at the end of a piece is held", {"<|channel|>final<|message|>a<", "|end|>"}, {"a", ""}, ""},
      {"lone < released once it starts no marker", {"<|channel|>final<|message|>a<", "b"}, {"a", "<b"}, ""},
      {"unknown marker is text", {"<|channel|>final<|message|> Hi<|x"}, {"Hi<|x"}, ""},
      {"start marker split", {"<|channel|>fin", "al<|message|>ok"}, {"", "ok"}, ""},
      {"message without channel", {"<|start|>assistant<|message|>Hello<|end|>"}, {""}, ""},
      {"plain text", {"just text"}, {""}, ""},
      {"only the first final message",
       {"<|channel|>final<|message|>one<|end|><|start|>assistant<|channel|>final<|message|>two"},
       {"one"},
       ""},
      {"held back piece released at finish", {"<|channel|>final<|message|>a<|ret"}, {"a"}, "<|ret"},
      {"leading white space dropped", {"<|channel|>final<|message|>", " \n", " x"}, {"", "", "x"}, ""},
      {"split character", {"<|channel|>final<|message|>\xe4\xbd", "\xa0"}, {"", "你"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HarmonyStream stream;
    ASSERT_EQ(c.pieces.size(), c.pushes.size());
    for (std::size_t i = 0; i < c.pieces.size(); ++i) EXPECT_EQ(stream.push(c.pieces[i]), c.pushes[i]) << i;
    EXPECT_EQ(stream.finish(), c.finish);
  }
}

TEST(ProtocolHarmony, FinalChannelText) {
  EXPECT_FALSE(final_channel_text("<|channel|>analysis<|message|>x").has_value());
  EXPECT_EQ(final_channel_text("<|channel|>final<|message|>a<|channel|>b"), "a");
  EXPECT_EQ(final_channel_text("<|channel|>final<|message|>"), "");
}

}  // namespace
}  // namespace ardvex::protocol
