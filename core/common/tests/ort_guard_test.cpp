#include "ardvex/common/ort_guard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ardvex/common/platform.hpp"
#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"

namespace fs = std::filesystem;
using ardvex::OrtProbeErrc;

namespace {

const std::string kUnusable =
    "本机的 ONNX Runtime "
    "组件加载不了，依赖它的识别、说话人分离等功能不可用（其余功能不受影响）。若系统版本较低（macOS "
    "需 13.4 及以上）请先升级系统，否则重装本应用即可修复。";

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(CommonOrt, ParsesVersionTexts) {
  struct Case {
    std::string text;
    uint32_t major, minor;
  };
  const Case cases[] = {
      {"1.23.0", 1, 23},  {"1.30.0", 1, 30}, {"1.22.2", 1, 22},      {"1", 1, 0}, {"1.x", 1, 0}, {"1.", 1, 0},
      {"1.+24.1", 1, 24}, {"2.0.1", 2, 0},   {"1.4294967296", 1, 0}, {"", 0, 0},
  };
  for (const auto& c : cases) {
    const auto v = ardvex::parse_ort_version(c.text);
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
  }
}

TEST(CommonOrt, ProbesTheRealLibrary) {
  ardvex::testing::TempHome home;
  auto r = ardvex::probe_onnx_runtime(ardvex::testing::test_bin_dir() / "libonnxruntime.so", 23);
  EXPECT_TRUE(r.has_value()) << r.error().context;
}

TEST(CommonOrt, RefusesBrokenStandIns) {
  ardvex::testing::TempHome home;
  struct Case {
    fs::path library;
    const char* version;  // what the versioned stand-in reports
    std::optional<OrtProbeErrc> error;
    std::string text;
  };
  const Case cases[] = {
      {ARDVEX_FAKE_ORT_NO_SYMBOL, nullptr, OrtProbeErrc::Unusable, kUnusable},
      {ARDVEX_FAKE_ORT_NULL_BASE, nullptr, OrtProbeErrc::Unusable, kUnusable},
      {"/nonexistent/libonnxruntime.so", nullptr, OrtProbeErrc::Unusable, kUnusable},
      {ARDVEX_FAKE_ORT_VERSIONED, "1.22.2", OrtProbeErrc::TooOld,
       "本机的 ONNX Runtime "
       "组件版本过旧（1.22.2），依赖它的识别、说话人分离等功能不可用（其余功能不受影响）。"
       "重装本应用即可修复；若你自行设过 ORT_DYLIB_PATH，请指向 1.23 及以上的版本。"},
      {ARDVEX_FAKE_ORT_VERSIONED, "1", OrtProbeErrc::TooOld, ""},
      {ARDVEX_FAKE_ORT_VERSIONED, "1.x", OrtProbeErrc::TooOld, ""},
      {ARDVEX_FAKE_ORT_VERSIONED, "0.99.0", OrtProbeErrc::TooOld, ""},
      {ARDVEX_FAKE_ORT_VERSIONED, "1.23.0", std::nullopt, ""},
      {ARDVEX_FAKE_ORT_VERSIONED, "1.24.1", std::nullopt, ""},
      {ARDVEX_FAKE_ORT_VERSIONED, "2.0.0", std::nullopt, ""},  // a newer major passes whatever its minor
  };
  for (const auto& c : cases) {
    if (c.version) ::setenv("FAKE_ORT_VERSION", c.version, 1);
    auto r = ardvex::probe_onnx_runtime(c.library, 23);
    ::unsetenv("FAKE_ORT_VERSION");
    const std::string label = c.library.string() + " " + (c.version ? c.version : "");
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << label << " " << r.error().context;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << label;
    EXPECT_EQ(r.error().kind, *c.error) << label;
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().context, c.text) << label;
    }
  }
}

TEST(CommonOrt, ResolvesTheLibraryPath) {
  ardvex::testing::TempHome home;
  const fs::path exe_dir = *ardvex::platform::executable_dir();
  struct Case {
    std::optional<std::string> env;
    fs::path expected;
  };
  const Case cases[] = {
      {std::nullopt, exe_dir / "libonnxruntime.so"},  // the build puts it beside the test program
      {"", exe_dir / "libonnxruntime.so"},
      {"/opt/ort/libonnxruntime.so.1", "/opt/ort/libonnxruntime.so.1"},
      {"libonnxruntime.so", exe_dir / "libonnxruntime.so"},
      {"sub/libmissing.so", "sub/libmissing.so"},  // handed to the loader unchanged
  };
  for (const auto& c : cases) {
    if (c.env) {
      ::setenv("ORT_DYLIB_PATH", c.env->c_str(), 1);
    } else {
      ::unsetenv("ORT_DYLIB_PATH");
    }
    EXPECT_EQ(ardvex::resolve_onnx_runtime_path(), c.expected) << c.env.value_or("<unset>");
  }
  ::unsetenv("ORT_DYLIB_PATH");
}

TEST(CommonOrtProcess, ProbesOncePerProcess) {
  ardvex::testing::TempHome home;
  struct Case {
    std::string library;
    bool usable;
    int warnings;
  };
  const Case cases[] = {
      {ARDVEX_FAKE_ORT_NULL_BASE, false, 1},
      {ARDVEX_FAKE_ORT_VERSIONED, false, 1},
      {"libonnxruntime.so", true, 0},
  };
  for (const auto& c : cases) {
    const fs::path err_file = home.path() / "stderr.txt";
    ardvex::testing::ForkedChild child([&](ardvex::testing::ChildSignals&) {
      int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 2);
      ::close(fd);
      ::setenv("NO_COLOR", "1", 1);
      ::setenv("ORT_DYLIB_PATH", c.library.c_str(), 1);
      auto first = ardvex::onnx_runtime_probe_result(23);
      ::setenv("ORT_DYLIB_PATH", ARDVEX_FAKE_ORT_NO_SYMBOL, 1);  // read once: later changes play no part
      auto second = ardvex::onnx_runtime_probe_result(40);
      if (first.has_value() != c.usable || second.has_value() != c.usable) return 1;
      if (!first && first.error().context != second.error().context) return 2;
      return 0;
    });
    EXPECT_EQ(child.wait(), 0) << c.library;
    const std::string err = *ardvex::platform::read_whole_file(err_file);
    EXPECT_EQ(count_of(err, "WARN ardvex::infer:"), c.warnings) << err;
    if (c.warnings) {
      EXPECT_NE(err.find("path=" + c.library), std::string::npos) << err;
    }
  }
}

TEST(CommonOrtProcess, PointsTheVariableAtTheBundledLibrary) {
  ardvex::testing::TempHome home;
  struct Case {
    std::optional<std::string> before;
    std::string after;
  };
  const std::string bundled = (*ardvex::platform::executable_dir() / "libonnxruntime.so").string();
  for (const auto& c :
       {Case{std::nullopt, bundled}, Case{"/custom/libort.so", "/custom/libort.so"}, Case{"", ""}}) {
    ardvex::testing::ForkedChild child([&](ardvex::testing::ChildSignals&) {
      if (c.before) {
        ::setenv("ORT_DYLIB_PATH", c.before->c_str(), 1);
      } else {
        ::unsetenv("ORT_DYLIB_PATH");
      }
      ardvex::init_ort_dylib_path_env();
      auto now = ardvex::platform::env_value("ORT_DYLIB_PATH");
      return now && *now == c.after ? 0 : 1;
    });
    EXPECT_EQ(child.wait(), 0) << c.before.value_or("<unset>");
  }
}
