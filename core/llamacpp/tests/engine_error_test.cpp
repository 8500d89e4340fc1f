#include <gtest/gtest.h>

#include "ardvex/llamacpp/backend.hpp"

namespace ardvex::llamacpp {
namespace {

TEST(EngineError, DisplayAndDebugForms) {
  struct Case {
    EngineError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {{EngineErrc::InvalidRequest, "图片为空"}, "图片为空", "InvalidRequest(\"图片为空\")"},
      {{EngineErrc::InputTooLarge, "too \"long\""}, "too \"long\"", "InputTooLarge(\"too \\\"long\\\"\")"},
      {{EngineErrc::Backend, "decode 失败: x"}, "decode 失败: x", "Backend(\"decode 失败: x\")"},
      {{EngineErrc::Cancelled, ""}, "请求已取消", "Cancelled"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine_error_display(c.error), c.display);
    EXPECT_EQ(engine_error_debug(c.error), c.debug);
  }
  EXPECT_EQ(chat_error_display(ChatError{GeneralError{"boom"}}), "boom");
  EXPECT_EQ(chat_error_display(ChatError{EngineError{EngineErrc::Cancelled, ""}}), "请求已取消");
}

}  // namespace
}  // namespace ardvex::llamacpp
