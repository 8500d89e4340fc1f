// The fake cloud as the fine-tuning tests meet it: signed in as me@x.io,
// with one chat recipe on the tiny model, and eight chat samples the
// cloud accepts.
#pragma once

#include <string>

#include "ardvex/cloud/auth_store.hpp"
#include "ardvex/common/cloud_url.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/testing/fake_cloud.hpp"

namespace ardvex::desktop::testing {

// False when the sign-in could not be written.
inline bool sign_in_with_style_recipe(ardvex::testing::FakeCloud& cloud) {
  ::setenv(std::string(kCloudUrlEnv).c_str(), cloud.base_url().c_str(), 1);
  const auto profile = resolve_active_profile_dir();
  if (!profile || !cloud::write_auth_in(*profile, {"me@x.io", cloud.issue_api_key("me@x.io"), "k"})) return false;
  // "style" has no per-row pricing, so its validation estimates 0.
  cloud.set_recipes(R"([{"id":"style","title":"对话风格","capability":"chat","baseId":"tiny:brief",
        "input":{"kind":"chat_samples"},"estimatedMc":120}])");
  return true;
}

inline std::string eight_chat_samples() {
  std::string text;
  for (int i = 0; i < 8; ++i) {
    text += R"({"messages":[{"role":"user","content":"第)" + std::to_string(i) +
            R"(个问题"},{"role":"assistant","content":"这是一个足够长的回答，编号)" + std::to_string(i) +
            R"("}]})" + "\n";
  }
  return text;
}

}  // namespace ardvex::desktop::testing
