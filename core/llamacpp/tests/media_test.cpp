// Image chat and OCR on the tiny chat model with its generated vision
// projector: the real multimodal pipeline with random weights, so answers are
// gibberish but every step (decode, tokenize, encode, evaluate, generate)
// runs. Also the text side of media requests: prompts, refusal texts and
// the trimming of a repeated tail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ardvex/common/system_info.hpp"
#include "ardvex/engine/loop_guard.hpp"
#include "ardvex/llamacpp/engine_settings.hpp"
#include "cell_fixture.hpp"
#include "media_prompt.hpp"
#include "text_util.hpp"

namespace ardvex::llamacpp {
namespace {

// A binary PPM: the simplest picture the multimodal library decodes.
std::string ppm(uint32_t w, uint32_t h) {
  std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (uint32_t i = 0; i < w * h; ++i) {
    out.push_back(static_cast<char>(i * 7));
    out.push_back(static_cast<char>(i * 13));
    out.push_back(static_cast<char>(255 - i));
  }
  return out;
}

// Room for a picture's tokens.
GenerationParams picture_greedy(uint64_t max_tokens, uint32_t n_ctx = 4096) {
  return test::greedy(max_tokens, n_ctx);
}

class EngineMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ARDVEX_INFERENCE_THREADS", "2", 1);
    auto cell = load_model_cell_with_mmproj(testing::tiny_chat_model(), testing::tiny_vision_projector());
    ASSERT_TRUE(cell.has_value()) << cell.error().message;
    cell_ = std::move(*cell);
    // Records what reaches the template, then renders as llama.cpp does.
    ChatTemplateSeam seam = test::llama_template_seam();
    seam.render = [this, inner = seam.render](const RenderRequest& r) {
      rendered_.assign(r.messages.begin(), r.messages.end());
      return inner(r);
    };
    cell_->set_chat_template_seam(seam);
  }

  std::unique_ptr<ModelCell> cell_;
  std::vector<ChatMessage> rendered_;
};

TEST_F(EngineMedia, ImageChatRunsThroughTheProjectorInAContextOfItsOwn) {
  // Something in the resident text context first: the image chat must leave it alone.
  std::string text_answer;
  const TokenSink into_text = [&](std::string_view p) {
    text_answer += p;
    return true;
  };
  auto plain = cell_->chat({{"user", "hello", {}, nullptr, {}}}, picture_greedy(3), {}, into_text);
  ASSERT_TRUE(plain.has_value());
  const std::vector<int32_t> cached = cell_->cached_tokens();

  std::string answer;
  uint64_t told = 0;
  uint64_t steps = 0;
  uint64_t steps_before_answer = 0;
  GenerationParams params = picture_greedy(6);
  params.on_step = [&steps] { ++steps; };
  params.on_prompt_read = [&](uint64_t n) {
    told = n;
    steps_before_answer = steps;
    return true;
  };
  const std::vector<ChatMessage> one = {{"user", "what is this?", {ppm(8, 8)}, nullptr, {}}};
  auto r = cell_->chat(one, params, {}, [&](std::string_view p) {
    answer += p;
    return true;
  });
  ASSERT_TRUE(r.has_value()) << chat_error_display(r.error());
  EXPECT_EQ(told, r->prompt_tokens);
  EXPECT_EQ(r->reused_tokens, 0u);
  EXPECT_LE(r->completion_tokens, 6u);
  EXPECT_GT(r->completion_tokens, 0u);
  EXPECT_FALSE(answer.empty());
  EXPECT_EQ(cell_->cached_tokens(), cached);
  // Each piece of the prompt is a step (the text before the picture, the
  // picture, the text after it), then each answer token decoded but a last
  // one that nothing reads.
  EXPECT_EQ(steps_before_answer, 3u);
  EXPECT_EQ(steps, 3u + r->completion_tokens - (r->stop == StopReason::max_tokens ? 1 : 0));

  // The message reaches the template with one marker line per image before its text.
  ASSERT_EQ(rendered_.size(), 1u);
  const std::string marker = "<__media__>";
  EXPECT_EQ(rendered_[0].content, marker + "\nwhat is this?");

  // A second picture adds the projector's 16 tokens (a 32-pixel square in 8-pixel patches).
  const std::vector<ChatMessage> two = {{"user", "what is this?", {ppm(8, 8), ppm(3, 5)}, nullptr, {}}};
  auto r2 = cell_->chat(two, picture_greedy(2), {}, [](std::string_view) { return true; });
  ASSERT_TRUE(r2.has_value()) << chat_error_display(r2.error());
  EXPECT_EQ(rendered_[0].content, marker + "\n" + marker + "\nwhat is this?");
  EXPECT_EQ(r2->prompt_tokens, r->prompt_tokens + 16 + 1);  // the projector tokens and one more line feed
}

TEST_F(EngineMedia, ImageChatRefusals) {
  struct Case {
    const char* name;
    std::vector<ChatMessage> messages;
    GenerationParams params;
    std::string message;
    EngineErrc kind;  // every one is the request's own fault, answered as such
  };
  std::string long_text;
  for (int i = 0; i < 700; ++i) long_text += "hello ";
  const std::string picture = ppm(4, 4);
  // A video container: the pictures' decoders refuse it, nothing else sees it.
  const std::string video = std::string(
                                "\0\0\0\x20"
                                "ftypisom\0\0\x02\0isomiso2mp41",
                                32) +
                            std::string(2048, '\x01');
  const std::vector<Case> cases = {
      {"system image",
       {{"system", "s", {picture}, nullptr, {}}, {"user", "u", {picture}, nullptr, {}}},
       picture_greedy(2),
       "system 消息不支持图像，请将图像放在用户消息中",
       EngineErrc::InvalidRequest},
      {"developer image",
       {{"developer", "d", {picture}, nullptr, {}}},
       picture_greedy(2),
       "developer 消息不支持图像，请将图像放在用户消息中",
       EngineErrc::InvalidRequest},
      {"undecodable image",
       {{"user", "u", {"not a picture"}, nullptr, {}}},
       picture_greedy(2),
       "图像解码失败（仅支持 png/jpg 等常见格式）: 不是可识别的图片格式",
       EngineErrc::InvalidRequest},
      {"a video as image",
       {{"user", "u", {video}, nullptr, {}}},
       picture_greedy(2),
       "图像解码失败（仅支持 png/jpg 等常见格式）: 不是可识别的图片格式",
       EngineErrc::InvalidRequest},
      // As a text conversation that does not fit.
      {"prompt beyond the cap",
       {{"user", long_text, {picture}, nullptr, {}}},
       picture_greedy(2, 512),
       "prompt 长度 ",
       EngineErrc::InputTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    auto r = cell_->chat(c.messages, c.params, {}, [&](std::string_view p) {
      out += p;
      return true;
    });
    ASSERT_FALSE(r.has_value());
    ASSERT_TRUE(std::holds_alternative<EngineError>(r.error())) << chat_error_display(r.error());
    EXPECT_EQ(std::get<EngineError>(r.error()).kind, c.kind);
    EXPECT_TRUE(std::get<EngineError>(r.error()).context.starts_with(c.message)) << chat_error_display(r.error());
    EXPECT_TRUE(out.empty());
  }
  // A prompt that fits with less room than the output limit asks for answers
  // within the context, as a text conversation does.
  auto roomy = cell_->chat({{"user", "u", {picture}, nullptr, {}}}, picture_greedy(600, 512), {},
                           [](std::string_view) { return true; });
  ASSERT_TRUE(roomy.has_value()) << chat_error_display(roomy.error());
  EXPECT_LE(roomy->prompt_tokens + roomy->completion_tokens, 512u);
  EXPECT_LT(roomy->completion_tokens, 600u);
  // The same picture in a user message is accepted afterwards: the cell stays usable.
  auto ok = cell_->chat({{"user", "u", {picture}, nullptr, {}}}, picture_greedy(1), {},
                        [](std::string_view) { return true; });
  EXPECT_TRUE(ok.has_value());
}

TEST_F(EngineMedia, CountingAnImageConversationMatchesWhatChatEvaluates) {
  const std::vector<ChatMessage> two = {{"system", "be brief", {}, nullptr, {}},
                                        {"user", "what is this?", {ppm(8, 8), ppm(3, 5)}, nullptr, {}}};
  const auto counted = cell_->count_tokens(two, {});
  ASSERT_TRUE(counted.has_value()) << engine_error_display(counted.error());
  auto r = cell_->chat(two, picture_greedy(1), {}, [](std::string_view) { return true; });
  ASSERT_TRUE(r.has_value()) << chat_error_display(r.error());
  EXPECT_EQ(*counted, r->prompt_tokens);
  // Both pictures count: far more than the text alone.
  const auto text_only = cell_->count_tokens({two[0], {"user", "what is this?", {}, nullptr, {}}}, {});
  ASSERT_TRUE(text_only.has_value());
  EXPECT_GE(*counted, *text_only + 2 * 16);  // each picture takes the projector's 16 tokens

  struct Case {
    const char* name;
    std::vector<ChatMessage> messages;
    std::string message;
  };
  const std::vector<Case> refusals = {
      {"system image",
       {{"system", "s", {ppm(4, 4)}, nullptr, {}}},
       "system 消息不支持图像，请将图像放在用户消息中"},
      {"undecodable image",
       {{"user", "u", {"not a picture"}, nullptr, {}}},
       "图像解码失败（仅支持 png/jpg 等常见格式）: "},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    const auto refused = cell_->count_tokens(c.messages, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, EngineErrc::InvalidRequest);
    EXPECT_TRUE(refused.error().context.starts_with(c.message)) << refused.error().context;
  }
}

// A chat template that fails gives the same counting error with pictures as
// without them.
TEST_F(EngineMedia, CountingThroughAFailingTemplateSaysSoWithOrWithoutPictures) {
  ChatTemplateSeam seam = test::llama_template_seam();
  seam.render = [](const RenderRequest&) -> std::expected<RenderedPrompt, std::string> {
    return std::unexpected(std::string("no such filter"));
  };
  cell_->set_chat_template_seam(seam);
  const std::vector<std::vector<ChatMessage>> conversations = {
      {{"user", "what is this?", {}, nullptr, {}}},
      {{"user", "what is this?", {ppm(8, 8)}, nullptr, {}}},
  };
  for (const auto& messages : conversations) {
    SCOPED_TRACE(messages[0].images.size());
    const auto refused = cell_->count_tokens(messages, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, EngineErrc::Backend);
    EXPECT_EQ(refused.error().context, "chat 模板渲染失败: no such filter");
  }
}

TEST_F(EngineMedia, CountingImagesOnAModelWithoutProjectorIsRefused) {
  cell_.reset();  // one cell per process
  auto text = load_model_cell_text_only(testing::tiny_chat_model());
  ASSERT_TRUE(text.has_value()) << text.error().message;
  (*text)->set_chat_template_seam(test::llama_template_seam());
  const auto refused = (*text)->count_tokens({{"user", "u", {ppm(4, 4)}, nullptr, {}}}, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, EngineErrc::InvalidRequest);
  EXPECT_EQ(refused.error().context,
            "消息含图像，但当前模型非多模态（未加载 mmproj 视觉编码器）。请改用视觉模型");
}

TEST_F(EngineMedia, OcrAnswersAndCanBeCancelled) {
  const std::string picture = ppm(16, 16);
  const std::vector<uint8_t> bytes(picture.begin(), picture.end());
  auto r = cell_->ocr(bytes, 5, 4096, [] { return false; });
  ASSERT_TRUE(r.has_value()) << engine_error_display(r.error());
  EXPECT_LE(r->generated_tokens, 5u);
  EXPECT_EQ(r->architecture, "qwen2");
  EXPECT_EQ(r->language, std::nullopt);
  EXPECT_EQ(r->text, std::string(text::trim(r->text)));
  // Without a template override the OCR prompt follows the media in a user turn.
  ASSERT_EQ(rendered_.size(), 1u);
  EXPECT_EQ(rendered_[0].content, "<__media__>\n请识别并输出图片中的所有文字。");

  int checks = 0;
  auto stopped = cell_->ocr(bytes, 50, 4096, [&] { return ++checks > 3; });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, EngineErrc::Cancelled);

  auto large = cell_->ocr(bytes, 600, 512, [] { return false; });
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error().kind, EngineErrc::InputTooLarge);
  EXPECT_EQ(large.error().context, "图像过大或版面过密，请缩小图片尺寸/分辨率后再试。");

  const struct {
    std::vector<uint8_t> image;
    const char* message;
  } refusals[] = {
      {{}, "图片为空"},
      {{'n', 'o', 'p', 'e'}, "图片解码失败（仅支持 png/jpg 等常见格式）: "},
  };
  for (const auto& c : refusals) {
    auto refused = cell_->ocr(c.image, 5, 4096, [] { return false; });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, EngineErrc::InvalidRequest);
    EXPECT_TRUE(refused.error().context.starts_with(c.message)) << refused.error().context;
  }
  auto audio = cell_->transcribe({1, 2, 3}, 5, 4096, std::nullopt, [] { return false; });
  ASSERT_FALSE(audio.has_value());
  EXPECT_EQ(audio.error().context, "当前模型不支持音频（非 ASR 多模态模型）");
}

// The projector encodes on the threads the job decodes with (here the
// user's ARDVEX_INFERENCE_THREADS, read per job and held to the processors
// this machine lets the process use), not on a count fixed when it was first
// loaded; counting tokens encodes nothing and keeps it as it is.
TEST_F(EngineMedia, PicturesAreEncodedOnTheJobsThreads) {
  const std::vector<ChatMessage> one = {{"user", "what is this?", {ppm(8, 8)}, nullptr, {}}};
  const auto usable = static_cast<int64_t>(platform::usable_cpu_count());
  const auto on_this_machine = [&](const char* threads) {
    return inference_threads_from_value(threads, usable);
  };
  const auto chat_on = [&](const char* threads) {
    setenv("ARDVEX_INFERENCE_THREADS", threads, 1);
    auto r = cell_->chat(one, picture_greedy(2), {}, [](std::string_view) { return true; });
    ASSERT_TRUE(r.has_value()) << chat_error_display(r.error());
  };
  for (const char* threads : {"2", "3", "1"}) {
    chat_on(threads);
    EXPECT_EQ(cell_->projector_threads(), on_this_machine(threads)) << "ARDVEX_INFERENCE_THREADS=" << threads;
  }

  setenv("ARDVEX_INFERENCE_THREADS", "2", 1);
  ASSERT_TRUE(cell_->count_tokens(one, {}).has_value());
  EXPECT_EQ(cell_->projector_threads(), 1);

  const std::string picture = ppm(16, 16);
  auto r = cell_->ocr(std::vector<uint8_t>(picture.begin(), picture.end()), 2, 4096, [] { return false; });
  ASSERT_TRUE(r.has_value()) << engine_error_display(r.error());
  EXPECT_EQ(cell_->projector_threads(), on_this_machine("2"));
}

TEST(EngineMediaText, OcrPromptsByModelKind) {
  struct Case {
    const char* arch;
    std::optional<std::string> projector;
    std::string prompt;
    bool special;
  };
  const Case cases[] = {
      {"glm4v", std::nullopt, "OCR markdown", false},
      {"qwen3vl", std::nullopt, "QwenVL HTML", false},
      {"deepseek2-ocr", std::string(" DeepseekOCR2 "), "<|grounding|>Convert the document to markdown.",
       true},
      {"deepseek2-ocr", std::nullopt, "document parsing.", true},
      {"qwen2", std::nullopt, "请识别并输出图片中的所有文字。", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arch);
    bool special = !c.special;
    EXPECT_EQ(ocr_prompt_for(c.arch, c.projector, special), c.prompt);
    EXPECT_EQ(special, c.special);
  }
}

TEST(EngineMediaText, ControlSpansAndAudioLimits) {
  EXPECT_EQ(strip_control_spans("<|im_start|><|x|>"), "");
  EXPECT_EQ(strip_control_spans("a<|b|>c<|d"), "ac");
  EXPECT_EQ(strip_control_spans("plain | text >"), "plain | text >");
  // 32768 tokens of context, 4096 of output, 13 tokens a second: about 37 minutes.
  EXPECT_EQ(audio_too_long_text(60000, 32768, 4096, 13.0f),
            "音频约 77 分钟，超过单次转写上限（约 37 分钟）。请改用更短音频，或拆分后再试。");
  EXPECT_EQ(audio_too_long_text(100, 512, 4096, 13.0f),
            "音频约 0 分钟，超过单次转写上限（约 0 分钟）。请改用更短音频，或拆分后再试。");
}

TEST(EngineMediaText, RepeatedTableRowsAreCutAfterTheFirstCopy) {
  // A table row of 32 tokens (the longest block the guard looks for)
  // repeated 24 times after a heading: the answer keeps the heading and one row.
  MediaAnswer answer(engine::new_ocr_loop_guard());
  ASSERT_TRUE(answer.push(1000, "# 表\n"));
  std::string row;
  bool going = true;
  int pushed = 0;
  for (int copy = 0; copy < 24 && going; ++copy) {
    for (int t = 0; t < 32 && going; ++t) {
      const std::string piece = t == 0 ? "| 单元 " : "x|";
      if (copy == 0) row += piece;
      going = answer.push(t, piece);
      ++pushed;
    }
  }
  EXPECT_FALSE(going);
  EXPECT_EQ(pushed, 24 * 32);
  EXPECT_EQ(answer.text(), "# 表\n" + row);
  EXPECT_EQ(answer.tokens(), 1u + 32u);

  // A 40-token row is longer than any block the guard checks, so it is never cut.
  MediaAnswer long_rows(engine::new_ocr_loop_guard());
  for (int copy = 0; copy < 30; ++copy) {
    for (int t = 0; t < 40; ++t) ASSERT_TRUE(long_rows.push(t, "y"));
  }
  EXPECT_EQ(long_rows.tokens(), 1200u);
}

TEST(EngineMediaText, TrimStopsAtACharacterBoundary) {
  EXPECT_EQ(utf8_boundary_at_or_before("a表", 2), 1u);
  EXPECT_EQ(utf8_boundary_at_or_before("a表", 4), 4u);
  EXPECT_EQ(utf8_boundary_at_or_before("a表", 9), 4u);
  EXPECT_EQ(utf8_boundary_at_or_before("", 0), 0u);
}

}  // namespace
}  // namespace ardvex::llamacpp
