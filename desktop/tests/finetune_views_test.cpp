// The fine-tuning page as a user sees it: which view each step shows, the
// step cards' states, the recipe sections, the job page's action section
// and the delete confirmation, driven by ids offscreen.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "app/desktop_host.hpp"
#include "app/page_registry.hpp"
#include "app/update_frame.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/pill_badge.hpp"
#include "views/finetune/finetune_parts.hpp"
#include "views/page_view.hpp"

namespace ardvex::desktop {
namespace {

class DesktopFinetunePage : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language("en");
    page_.reset(create_page_view(PageKind::Finetune, frame_));
    page_->resize(1000, 900);
    page_->show();
  }
  void TearDown() override { page_.reset(); }
  template <class Change>
  void set(Change change) {
    frame_.update([&](Frame& f) { change(f.state().finetune); });
    render();
  }
  void render() {
    page_->render(frame_.state());
    QCoreApplication::processEvents();
  }
  // The widget of `id` in the view on screen.
  QWidget* shown(const QString& id) const {
    for (QWidget* w : page_->findChildren<QWidget*>(id))
      if (w->isVisibleTo(page_.get())) return w;
    return nullptr;
  }
  QString shown_view() const {
    for (const char* id : {"ft-view-hub", "ft-view-picker", "ft-view-job", "ft-view-training", "ft-view-result"})
      if (shown(QString::fromLatin1(id))) return QString::fromLatin1(id);
    return {};
  }
  void click(const QString& id) {
    QWidget* w = shown(id);
    ASSERT_NE(w, nullptr) << id.toStdString();
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    render();
  }

  UpdateFrame frame_{Desktop(DesktopPrefs{}), DesktopHost{}};
  std::unique_ptr<PageView> page_;
};

FinetuneRecipeView recipe_view(std::string id, std::string capability, std::uint64_t mc = 0) {
  FinetuneRecipeView r;
  r.id = std::move(id);
  r.title = "T-" + r.id;
  r.capability = std::move(capability);
  r.estimated_mc = mc;
  return r;
}

TEST(DesktopFinetuneTexts, HoursHaveTwoDecimalsRoundedHalfToEven) {
  const std::vector<std::pair<std::uint64_t, const char*>> cases = {
      {1500, "1.50"}, {1234, "1.23"}, {5, "0.01"}, {125, "0.12"}, {100000, "100.00"}, {0, "0.00"}};
  for (const auto& [charge, text] : cases) EXPECT_EQ(finetune_hours_text(charge).toStdString(), text) << charge;
  set_ui_language("en");
  EXPECT_EQ(finetune_cost_text(0).toStdString(), translate_ui_key("finetune.cost_by_usage"));
}

TEST_F(DesktopFinetunePage, EachStepShowsItsViewAndAJobPageWithoutItsRecipeShowsThePicker) {
  struct Case {
    FinetuneStep step;
    bool recipe_known;
    const char* view;
  };
  for (const Case& c : std::vector<Case>{{FinetuneStep::Home, false, "ft-view-hub"},
                                         {FinetuneStep::PickRecipe, false, "ft-view-picker"},
                                         {FinetuneStep::Prepare, false, "ft-view-picker"},
                                         {FinetuneStep::Prepare, true, "ft-view-job"},
                                         {FinetuneStep::Training, false, "ft-view-training"},
                                         {FinetuneStep::Done, false, "ft-view-result"}}) {
    set([&](FinetuneState& ft) {
      ft.ft_step = c.step;
      ft.ft_recipes = {recipe_view("a", "chat")};
      ft.ft_recipe_id = c.recipe_known ? "a" : "gone";
    });
    EXPECT_EQ(shown_view().toStdString(), c.view) << static_cast<int>(c.step);
  }
}

// Signed out, the page asks for the sign-in where it would offer a new
// fine-tune, and the picker does so in place of recipes it cannot have.
TEST_F(DesktopFinetunePage, SignedOutTheHubAndThePickerOfferTheSignIn) {
  frame_.update([](Frame& f) {
    f.state().account_status_known = true;
    f.state().logged_in = false;
  });
  render();
  ASSERT_NE(shown(QStringLiteral("ft-sign-in")), nullptr);
  EXPECT_EQ(shown(QStringLiteral("ft-start")), nullptr);
  EXPECT_NE(shown(QStringLiteral("btn-login-start")), nullptr) << "the account page's sign-in";
  bool titled = false;
  for (QLabel* label : shown(QStringLiteral("ft-sign-in"))->findChildren<QLabel*>())
    titled |= label->isVisibleTo(page_.get()) && label->text() == tr_key("finetune.sign_in_title");
  EXPECT_TRUE(titled);

  click(QStringLiteral("ft-step-1"));
  EXPECT_EQ(shown_view(), QStringLiteral("ft-view-picker"));
  EXPECT_NE(shown(QStringLiteral("ft-sign-in")), nullptr);

  frame_.update([](Frame& f) {
    f.state().logged_in = true;
    f.state().account = AccountInfo{};
    f.state().finetune.ft_step = FinetuneStep::Home;
  });
  render();
  EXPECT_EQ(shown(QStringLiteral("ft-sign-in")), nullptr);
  EXPECT_NE(shown(QStringLiteral("ft-start")), nullptr);
}

TEST_F(DesktopFinetunePage, StepCardsFollowTheJob) {
  struct Case {
    const char* name;
    std::optional<std::string> status;
    bool downloading;
    bool second_clickable;
    bool third_clickable;
  };
  for (const Case& c : std::vector<Case>{{"no job", std::nullopt, false, false, false},
                                         {"training", "training", false, true, false},
                                         {"done", "done", false, true, true},
                                         {"failed counts for nothing", "failed", false, false, false},
                                         {"download without a job", std::nullopt, true, true, true}}) {
    set([&](FinetuneState& ft) {
      ft.ft_step = FinetuneStep::Home;
      ft.ft_job.reset();
      if (c.status) ft.ft_job = FinetuneJobStatusView{"j", *c.status, {}, {}};
      ft.ft_downloading_id.reset();
      if (c.downloading) ft.ft_downloading_id = "j";
    });
    EXPECT_NE(shown("ft-step-1"), nullptr) << c.name;
    EXPECT_EQ(shown("ft-step-2") != nullptr, c.second_clickable) << c.name;
    EXPECT_EQ(shown("ft-step-3") != nullptr, c.third_clickable) << c.name;
  }
  click("ft-step-3");
  EXPECT_EQ(frame_.state().finetune.ft_step, FinetuneStep::Done) << "the third card leads to the result";
}

TEST_F(DesktopFinetunePage, PickerGroupsRecipesByCapabilityAndListsTheOnesOnTheWay) {
  set([](FinetuneState& ft) {
    ft.ft_step = FinetuneStep::PickRecipe;
    ft.ft_recipes = {recipe_view("c1", "code"), recipe_view("h1", "chat"), recipe_view("x", "Chat"), recipe_view("h2", "chat")};
  });
  const auto headings = [&] {
    QStringList found;
    for (QLabel* label : page_->findChildren<QLabel*>())
      if (label->property("ui") == "ft-section" && label->isVisibleTo(page_.get())) found << label->text();
    return found;
  };
  const auto soon = [&] {
    QStringList found;
    for (PillBadge* pill : shown("ft-soon-pills")->findChildren<PillBadge*>()) found << pill->text();
    return found;
  };
  // The capability names are in the page's language, never a Chinese name
  // inside an English sentence.
  EXPECT_EQ(headings(), (QStringList{"Make Chat understand you better", "Make Code understand you better",
                                     translate_ui_key("finetune.more_recipes").data(),
                                     translate_ui_key("finetune.cap_soon_title").data()}));
  EXPECT_EQ(soon(), (QStringList{"Translate", "Transcribe", "OCR", "Search"}));
  set_ui_language("zh");
  render();
  EXPECT_EQ(headings(), (QStringList{"让「对话」更懂你", "让「编程」更懂你", translate_ui_key("finetune.more_recipes").data(),
                                     translate_ui_key("finetune.cap_soon_title").data()}));
  EXPECT_EQ(soon(), (QStringList{"翻译", "转录", "OCR", "检索"}));
  set_ui_language("en");
  render();

  click("ft-recipe-h2");
  EXPECT_EQ(frame_.state().finetune.ft_recipe_id, "h2");
  EXPECT_EQ(shown_view(), "ft-view-job");
}

TEST_F(DesktopFinetunePage, JobPageOffersWhatTheDataAllows) {
  const auto action_texts = [&] {
    QStringList found;
    for (const char* id : {"ft-validate", "ft-confirm", "ft-revalidate", "ft-dropzone", "ft-add-more"})
      if (shown(QString::fromLatin1(id))) found << QString::fromLatin1(id);
    return found;
  };
  set([](FinetuneState& ft) {
    ft.ft_step = FinetuneStep::Prepare;
    ft.ft_recipes = {recipe_view("a", "translate", 2500)};
    ft.ft_recipe_id = "a";
  });
  EXPECT_EQ(action_texts(), QStringList{"ft-dropzone"});
  set([](FinetuneState& ft) { ft.ft_data_files = {{"a.tsv", "/a.tsv"}, {"b.tsv", "/b.tsv"}}; });
  EXPECT_EQ(action_texts(), (QStringList{"ft-validate", "ft-add-more"}));
  EXPECT_NE(shown("ft-rm-file-1"), nullptr);
  set([](FinetuneState& ft) { ft.ft_validation = FinetuneValidationView{{}, {}, 9, 0, true}; });
  EXPECT_EQ(action_texts(), (QStringList{"ft-confirm", "ft-revalidate", "ft-add-more"}));
  EXPECT_EQ(static_cast<QLabel*>(shown("ft-cost"))->text(), finetune_cost_text(2500)) << "an estimate of 0 shows the recipe's";
  set([](FinetuneState& ft) { ft.ft_validation = FinetuneValidationView{{"bad row"}, {}, 0, 0, false}; });
  EXPECT_EQ(action_texts(), (QStringList{"ft-revalidate", "ft-add-more"}));
  click("ft-rm-file-0");
  ASSERT_EQ(frame_.state().finetune.ft_data_files.size(), 1u);
  EXPECT_EQ(frame_.state().finetune.ft_data_files[0].path, "/b.tsv");
  EXPECT_FALSE(frame_.state().finetune.ft_validation.has_value());
}

TEST_F(DesktopFinetunePage, TrainingLineFollowsPhaseThenStatus) {
  struct Case {
    std::optional<std::string> status;
    std::optional<std::string> phase;
    const char* key;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt, "finetune.status.queued"},
                                         {"training", "uploading", "finetune.phase.uploading"},
                                         {"training", std::nullopt, "finetune.status.training"},
                                         {"training", "queued", "finetune.status.training"},
                                         {"done", std::nullopt, "finetune.status.queued"}}) {
    set([&](FinetuneState& ft) {
      ft.ft_step = FinetuneStep::Training;
      ft.ft_job.reset();
      if (c.status) ft.ft_job = FinetuneJobStatusView{"j", *c.status, {}, c.phase};
    });
    EXPECT_EQ(static_cast<QLabel*>(shown("ft-status-line"))->text().toStdString(), translate_ui_key(c.key)) << c.key;
    EXPECT_NE(shown("ft-cancel-job"), nullptr);
  }
  set([](FinetuneState& ft) { ft.ft_job = FinetuneJobStatusView{"j", "canceled", {}, {}}; });
  EXPECT_NE(shown("ft-back-hub"), nullptr);
  EXPECT_EQ(shown("ft-cancel-job"), nullptr);
}

TEST_F(DesktopFinetunePage, DeletingATunedModelAsksFirst) {
  OwnModelView model;
  model.id = "tuned-1";
  model.name = "Tuned";
  model.installed = true;
  frame_.update([&](Frame& f) { f.state().library.custom_models = {model}; });
  render();
  EXPECT_NE(shown("ft-run-tuned-1"), nullptr);
  click("ft-del-tuned-1");
  EXPECT_EQ(frame_.state().finetune.ft_delete_confirm_id, "tuned-1");
  EXPECT_NE(shown("ft-del-yes-tuned-1"), nullptr);
  click("ft-del-no-tuned-1");
  EXPECT_FALSE(frame_.state().finetune.ft_delete_confirm_id.has_value());
  EXPECT_NE(shown("ft-del-tuned-1"), nullptr);
}

}  // namespace
}  // namespace ardvex::desktop
