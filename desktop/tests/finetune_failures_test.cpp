// Failures on the fine-tuning road against the real `ardvex` and the fake
// cloud: a refused submission retried with the same charge key, and a
// broken tuned-model registry that must not empty the shown list.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/desktop.hpp"
#include "app/desktop_host.hpp"
#include "app/engine_status.hpp"
#include "app/finetune_ops/finetune_jobs.hpp"
#include "app/finetune_ops/finetune_steps.hpp"
#include "app/finetune_ops/tuned_models.hpp"
#include "app/navigation.hpp"
#include "app/update_frame.hpp"
#include "ardvex/cloud/auth_store.hpp"
#include "ardvex/cloud/custom_models.hpp"
#include "ardvex/common/cloud_url.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/testing/fake_cloud.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "finetune_cloud.hpp"
#include "main/main_window.hpp"
#include "support.hpp"
#include "ui/ui_text.hpp"
#include "window_driver.hpp"

namespace ardvex::desktop {
namespace {

namespace fs = std::filesystem;

class DesktopFinetuneFailuresProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language("en");
    ASSERT_TRUE(testing::sign_in_with_style_recipe(cloud_));
  }
  void TearDown() override {
    set_ui_language("zh");
  }

  fs::path samples_file() {
    const fs::path path = home_.path() / "samples.jsonl";
    std::ofstream(path, std::ios::binary) << testing::eight_chat_samples();
    return path;
  }

  ardvex::testing::TempHome home_;
  ardvex::testing::FakeCloud cloud_;
};

TEST_F(DesktopFinetuneFailuresProcess, ARetryAfterARefusedSubmissionSendsTheSameRequestId) {
  DesktopHost host;
  host.cli_program = testing::built_cli_program();
  UpdateFrame frame(Desktop(DesktopPrefs{}), std::move(host));
  const FinetuneState& ft = frame.state().finetune;
  const fs::path data = samples_file();
  const auto validate = [&] {
    frame.update(validate_finetune_data);
    ASSERT_TRUE(testing::wait_until([&] { return !ft.ft_validating; }, std::chrono::seconds(30)));
    ASSERT_TRUE(ft.ft_validation.has_value() && ft.ft_validation->ok) << ft.ft_error.value_or("");
  };
  const auto submit = [&] {
    frame.update(submit_finetune_job);
    ASSERT_TRUE(testing::wait_until([&] { return !ft.ft_submitting; }, std::chrono::seconds(30)));
  };
  const auto choose_data = [&](Frame& f) {
    FinetuneRecipeView style;
    style.id = "style";
    style.input_kind = "chat_samples";
    style.estimated_mc = 120;
    f.state().finetune.ft_recipes = {style};
    choose_finetune_recipe(f, "style");
    add_finetune_data_file(f, {"samples.jsonl", data.string()});
  };
  frame.update(choose_data);

  // The cloud fails the create: the user sees why and nothing is followed.
  cloud_.add_override("/v1/finetune", 503, R"({"error":"try later"})");
  validate();
  submit();
  ASSERT_TRUE(ft.ft_error.has_value());
  EXPECT_FALSE(ft.ft_job.has_value());

  // Checking the same data again and confirming is the same job to the
  // cloud: it must not be charged as a second one.
  validate();
  submit();
  ASSERT_TRUE(ft.ft_job.has_value()) << ft.ft_error.value_or("");
  const auto request_ids = [&] {
    std::vector<std::string> ids;
    for (const auto& r : cloud_.requests_to("/v1/finetune"))
      if (r.method == "POST") ids.push_back(nlohmann::json::parse(r.body).value("requestId", ""));
    return ids;
  };
  ASSERT_EQ(request_ids().size(), 2u);
  const std::string first_id = request_ids()[0];
  EXPECT_FALSE(first_id.empty());
  EXPECT_EQ(request_ids()[1], first_id);

  // A new round is another job with a key of its own.
  frame.update([&](Frame& f) {
    reset_finetune(f);
    choose_data(f);
  });
  validate();
  submit();
  ASSERT_EQ(request_ids().size(), 3u);
  EXPECT_NE(request_ids()[2], first_id);
}

// A tuned model in the profile's registry, as a finished download leaves it.
bool register_my_style_model() {
  records::CustomModel model;
  model.id = "my-style";
  model.name = "My style";
  model.recipe_id = "style";
  model.base_id = "tiny:brief";
  model.job_id = "ftjob-1";
  model.gguf = "model.gguf";
  return cloud::register_custom_model(model).has_value();
}

TEST_F(DesktopFinetuneFailuresProcess, ABrokenRegistryKeepsTheShownModelsAndSaysWhy) {
  ASSERT_TRUE(register_my_style_model());

  Desktop state{DesktopPrefs{}};
  state.page = DesktopPage::of(PageKind::Finetune);
  testing::WindowDriver driver{std::make_unique<MainWindow>(std::move(state), testing::built_cli_program())};
  driver.window->show();
  driver.update(spawn_refresh_custom_models);
  ASSERT_TRUE(testing::wait_until([&] { return driver.state().library.custom_models.size() == 1; },
                                  std::chrono::seconds(30)));
  driver.settle();
  ASSERT_NE(driver.shown("ft-del-my-style"), nullptr);
  EXPECT_EQ(driver.shown("ft-err-dismiss"), nullptr);

  const fs::path registry = cloud::custom_models_registry_path().value();
  std::ofstream(registry, std::ios::trunc) << "{ not json";
  driver.update(spawn_refresh_custom_models);
  ASSERT_TRUE(testing::wait_until([&] { return driver.state().finetune.ft_error.has_value(); },
                                  std::chrono::seconds(30)));
  driver.settle();
  EXPECT_NE(driver.state().finetune.ft_error->find(records::kCustomModelsDamaged), std::string::npos)
      << *driver.state().finetune.ft_error;
  ASSERT_EQ(driver.state().library.custom_models.size(), 1u) << "the last list stays";
  EXPECT_NE(driver.shown("ft-del-my-style"), nullptr);
  EXPECT_NE(driver.shown("ft-err-dismiss"), nullptr);
  testing::wait_for_background_work(driver.window->frame());
}

// A tuned-model list that arrives is followed by a fresh read of the
// engine's status, which names a loaded tuned model only once it is listed.
TEST_F(DesktopFinetuneFailuresProcess, AGoodTunedListReadsTheEngineStatusAgain) {
  ASSERT_TRUE(register_my_style_model());
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  frame.update([](Frame& f) { spawn_refresh_engine_status(f); });
  ASSERT_TRUE(testing::wait_until([&] { return frame.state().engine.status_known; }, std::chrono::seconds(30)));
  const Counter reads_before = frame.state().status_sequence;
  frame.update(spawn_refresh_custom_models);
  ASSERT_TRUE(testing::wait_until([&] { return frame.state().library.custom_models.size() == 1; },
                                  std::chrono::seconds(30)));
  EXPECT_GT(frame.state().status_sequence, reads_before) << "the status is read again";
  testing::wait_for_background_work(frame);
}

// A read set off before a delete may answer after the read that followed
// it: neither its older list nor its failure replaces the newer list.
TEST_F(DesktopFinetuneFailuresProcess, ATunedListReadOvertakenByANewerOneChangesNothing) {
  ASSERT_TRUE(register_my_style_model());
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  Counter older = 0;
  frame.update([&](Frame& f) {
    spawn_refresh_custom_models(f);
    older = f.state().library.custom_models_generation;
    spawn_refresh_custom_models(f);
  });
  ASSERT_TRUE(testing::wait_until([&] { return frame.state().library.custom_models.size() == 1; },
                                  std::chrono::seconds(30)));
  ASSERT_TRUE(testing::wait_for_background_work(frame));
  frame.update([&](Frame& f) { apply_custom_models_reply(f, older, std::vector<OwnModelView>{}); });
  EXPECT_EQ(frame.state().library.custom_models.size(), 1u) << "the older read's list came last and won";
  frame.update([&](Frame& f) {
    apply_custom_models_reply(f, older, fail(AccountCallErrc::Failed, std::string("stale failure")));
  });
  EXPECT_FALSE(frame.state().finetune.ft_error.has_value()) << "an older read's failure is shown";
  testing::wait_for_background_work(frame);
}

// A signed-out visit: the cloud's refusal of the recipe list is no failure
// shown in red; the page offers the sign-in instead, in the UI language.
TEST(DesktopFinetuneSignInProcess, ASignedOutVisitAsksForTheSignInInsteadOfFailing) {
  set_ui_language("en");
  ardvex::testing::TempHome home;
  MainWindow window(Desktop(DesktopPrefs{}), testing::built_cli_program());
  window.show();
  window.frame().update([](Frame& f) { refresh_page_data(f, DesktopPage::of(PageKind::Finetune)); });
  ASSERT_TRUE(testing::wait_until([&] { return window.frame().state().account_status_known; },
                                  std::chrono::seconds(30)));
  testing::wait_for_background_work(window.frame());
  window.frame().flush();
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.frame().state().logged_in);
  EXPECT_FALSE(window.frame().state().finetune.ft_error.has_value()) << *window.frame().state().finetune.ft_error;
  bool sign_in_shown = false;
  for (QWidget* card : window.findChildren<QWidget*>(QStringLiteral("ft-sign-in")))
    sign_in_shown |= card->isVisibleTo(&window);
  EXPECT_TRUE(sign_in_shown);
  set_ui_language("zh");
}

}  // namespace
}  // namespace ardvex::desktop
