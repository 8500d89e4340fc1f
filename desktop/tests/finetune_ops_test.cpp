// The fine-tuning wizard's operations: the local data check and samples as
// file work, the state rules, and the whole road against the real `ardvex`
// and the fake cloud.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "app/desktop.hpp"
#include "app/desktop_host.hpp"
#include "app/desktop_prefs.hpp"
#include "app/finetune_ops/data_check.hpp"
#include "app/finetune_ops/finetune_jobs.hpp"
#include "app/finetune_ops/finetune_steps.hpp"
#include "app/finetune_ops/tuned_models.hpp"
#include "app/update_frame.hpp"
#include "ardvex/cloud/auth_store.hpp"
#include "ardvex/common/cloud_url.hpp"
#include "ardvex/common/http_client.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/models/store_blobs.hpp"
#include "ardvex/testing/fake_cloud.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "ardvex/testing/tls_file_server.hpp"
#include "engine_server.hpp"
#include "finetune_cloud.hpp"
#include "main/main_window.hpp"
#include "serve/long_runs.hpp"
#include "support.hpp"
#include "ui/ui_text.hpp"
#include "views/finetune/finetune_parts.hpp"
#include "window_driver.hpp"

namespace ardvex::desktop {
namespace {

namespace fs = std::filesystem;
using ardvex::testing::TempDir;

fs::path write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct CheckCase {
  const char* name;
  std::vector<std::string> files;  // contents, in order
  const char* kind;
  std::string expected;  // the prepared text, or the start of the message
  bool passes;
};

TEST(DesktopFinetuneDataCheck, JoinsFilesOfOneFormAndRefusesMixedOnes) {
  const std::string mixed = "这些文件格式不一致";
  const std::vector<CheckCase> cases = {
      {"line ends trimmed to one LF", {"a\tb\r\n\r\n", "c\td"}, "terms", "a\tb\nc\td\n", true},
      {"an empty file adds one LF", {""}, "terms", "\n", true},
      {"comments and blanks count as a table", {"# x\n\n", "a\tb\n"}, "terms", "# x\na\tb\n", true},
      {"two JSON-lines files", {"  {\"a\":1}\n", "{\"b\":2}\r\n"}, "chat_samples", "  {\"a\":1}\n{\"b\":2}\n", true},
      {"JSON lines then a table", {"{\"a\":1}\n", "a\tb\n"}, "chat_samples", mixed, false},
      {"a table then JSON lines", {"a\tb\n", "{\"a\":1}\n"}, "terms", mixed, false},
      {"a comment before a brace is skipped", {"#{\n{\"a\":1}\n", "{}\n"}, "chat_samples", "#{\n{\"a\":1}\n{}\n", true},
      {"a byte-order mark makes a table", {"\xEF\xBB\xBF{\"a\":1}\n", "a\tb\n"}, "terms",
       "\xEF\xBB\xBF{\"a\":1}\na\tb\n", true},
      {"not UTF-8", {"\xff\xfe"}, "terms", "读数据文件 ", false},
  };
  for (const CheckCase& c : cases) {
    TempDir dir;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.files.size(); ++i)
      paths.push_back(write_file(dir.path() / ("f" + std::to_string(i)), c.files[i]).string());
    const auto prepared = prepare_finetune_data_file(paths, c.kind, dir.path());
    ASSERT_EQ(prepared.has_value(), c.passes) << c.name << ": " << (prepared ? "" : prepared.error());
    if (!c.passes) {
      EXPECT_TRUE(prepared.error().starts_with(c.expected)) << c.name << ": " << prepared.error();
      continue;
    }
    EXPECT_EQ(read_file(*prepared), c.expected) << c.name;
    EXPECT_EQ(prepared->extension(), std::string(c.kind) == "chat_samples" ? ".jsonl" : ".tsv") << c.name;
    EXPECT_TRUE(prepared->filename().string().starts_with("ardvex-finetune-data-")) << c.name;
    struct stat info {};
    ASSERT_EQ(::stat(prepared->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << c.name << ": the user's data is private";
  }
}

TEST(DesktopFinetuneDataCheck, BudgetComesBeforeTheReadAndOnlyRegularFilesAreRead) {
  TempDir dir;
  const std::string refused = "数据文件合计过大（上限 16777216 字节）";
  const fs::path exact = write_file(dir.path() / "exact.tsv", std::string(kFinetuneDataBudget, 'a'));
  EXPECT_TRUE(prepare_finetune_data_file({exact.string()}, "", dir.path()).has_value());

  // The second half is unreadable: the size test refuses it before a read.
  const fs::path half = write_file(dir.path() / "half.tsv", std::string(kFinetuneDataBudget / 2 + 1, 'a'));
  const fs::path locked = write_file(dir.path() / "locked.tsv", std::string(kFinetuneDataBudget / 2 + 1, 'a'));
  fs::permissions(locked, fs::perms::none);
  const auto over = prepare_finetune_data_file({half.string(), locked.string()}, "", dir.path());
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().starts_with(refused)) << over.error();

  // A FIFO has no end to wait for: it is refused, not read.
  const fs::path fifo = dir.path() / "pipe.tsv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto piped = prepare_finetune_data_file({fifo.string()}, "", dir.path());
  ASSERT_FALSE(piped.has_value());
  EXPECT_EQ(piped.error(), "读数据文件 " + fifo.string() + " 失败：不是普通文件");

  const auto none = prepare_finetune_data_file({}, "", dir.path());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "未添加数据文件");
}

TEST(DesktopFinetuneSamples, HaveTheirFormsAndNeverReplaceAFile) {
  const SampleDataset chat = finetune_sample_dataset(true);
  const SampleDataset terms = finetune_sample_dataset(false);
  EXPECT_EQ(chat.file_name, "ardvex-样例对话样本.jsonl");
  EXPECT_TRUE(terms.file_name.starts_with("ardvex-样例术语表-") && terms.file_name.ends_with(".tsv"));
  const auto lines_of = [](const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find("\r\n", start);
      EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
      if (end == std::string::npos) break;
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  };
  const auto chat_lines = lines_of(chat.text);
  ASSERT_EQ(chat_lines.size(), 30u);
  for (const std::string& line : chat_lines) {
    const auto row = nlohmann::json::parse(line);
    ASSERT_EQ(row["messages"].size(), 2u) << line;
    EXPECT_EQ(row["messages"][0]["role"], "user");
    EXPECT_EQ(row["messages"][1]["role"], "assistant");
    EXPECT_NE(line.find("\"role\": \"user\", \"content\": "), std::string::npos) << line;
  }
  const auto term_lines = lines_of(terms.text);
  ASSERT_EQ(term_lines.size(), 42u);
  for (const std::string& line : term_lines) EXPECT_EQ(std::ranges::count(line, '\t'), 1) << line;

  TempDir downloads;
  const auto first = write_sample_dataset(terms, downloads.path());
  ASSERT_TRUE(first.has_value());
  write_file(*first, "my edits");
  const auto second = write_sample_dataset(terms, downloads.path());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*first, *second);
  EXPECT_EQ(read_file(*first), "my edits");
  EXPECT_EQ(read_file(*second), terms.text);
  EXPECT_TRUE(second->filename().string().ends_with(" (2).tsv")) << *second;
}

FinetuneRecipeView recipe(const std::string& id, const std::string& kind, std::uint64_t mc) {
  FinetuneRecipeView r;
  r.id = id;
  r.input_kind = kind;
  r.estimated_mc = mc;
  return r;
}

TEST(DesktopFinetuneSteps, DataChangesDropTheValidationAndItsFile) {
  TempDir dir;
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  const fs::path prepared = write_file(dir.path() / "prepared.tsv", "x\n");
  const auto validated = [&](Frame& f) {
    f.state().finetune.ft_validation = FinetuneValidationView{{}, {}, 3, 0, true};
    f.state().finetune.ft_prepared_path = write_file(prepared, "x\n");
  };
  frame.update([&](Frame& f) {
    f.state().finetune.ft_recipes = {recipe("a", "", 5), recipe("b", "chat_samples", 9)};
    choose_finetune_recipe(f, "a");
    add_finetune_data_file(f, {"one.tsv", "/d/one.tsv"});
    validated(f);
    // Back to the job page keeps what was checked.
    set_finetune_step(f, FinetuneStep::Prepare);
  });
  EXPECT_TRUE(frame.state().finetune.ft_validation.has_value());
  EXPECT_EQ(finetune_displayed_charge(frame.state().finetune), 5u) << "an estimate of 0 shows the recipe's";

  const std::uint64_t before = frame.state().finetune.ft_data_gen;
  frame.update([&](Frame& f) { add_finetune_data_file(f, {"again", "/d/one.tsv"}); });
  EXPECT_EQ(frame.state().finetune.ft_data_files.size(), 1u) << "a path is listed once";
  EXPECT_FALSE(frame.state().finetune.ft_validation.has_value());
  EXPECT_FALSE(fs::exists(prepared));
  EXPECT_GT(frame.state().finetune.ft_data_gen, before);

  frame.update([&](Frame& f) {
    validated(f);
    remove_finetune_data_file(f, 7);
  });
  EXPECT_TRUE(fs::exists(prepared)) << "an index past the list changes nothing";
  frame.update([&](Frame& f) {
    choose_finetune_recipe(f, "b");
    f.state().finetune.ft_validation = FinetuneValidationView{{}, {}, 3, 12, true};
  });
  EXPECT_FALSE(fs::exists(prepared));
  EXPECT_EQ(frame.state().finetune.ft_data_files.size(), 1u) << "files stay with another recipe";
  EXPECT_EQ(finetune_displayed_charge(frame.state().finetune), 12u);
  frame.update([&](Frame& f) { set_finetune_step(f, FinetuneStep::PickRecipe); });
  EXPECT_FALSE(frame.state().finetune.ft_validation.has_value());
}

// The whole road through the real `ardvex` in a private HOME, against the
// fake cloud, with the poll's pause shortened.
class DesktopFinetuneProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language("en");
    ASSERT_TRUE(testing::sign_in_with_style_recipe(cloud_));
    samples_ = testing::eight_chat_samples();
  }
  DesktopHost host() {
    DesktopHost h;
    h.cli_program = testing::built_cli_program();
    h.start_timer = [](std::chrono::milliseconds, std::function<void()> fire) {
      QTimer::singleShot(std::chrono::milliseconds(20), QCoreApplication::instance(), std::move(fire));
    };
    h.open_dialog = [this](const DialogRequest&, std::function<void(DialogChoice)> done) {
      done(next_pick_ ? DialogChoice{*next_pick_} : DialogChoice{});
    };
    return h;
  }
  std::string followed_job_in_prefs() {
    return load_desktop_prefs(testing::built_cli_program()).finetune_job;
  }

  ardvex::testing::TempHome home_;
  ardvex::testing::FakeCloud cloud_;
  TempDir work_;
  std::string samples_;
  std::optional<fs::path> next_pick_;
};

TEST_F(DesktopFinetuneProcess, ValidatesSubmitsWithTheShownChargeAndFollowsToDone) {
  UpdateFrame frame(Desktop(DesktopPrefs{}), host());
  frame.update([](Frame& f) { enter_finetune_page(f); });
  ASSERT_TRUE(testing::wait_until([&] { return !frame.state().finetune.ft_recipes.empty(); }, std::chrono::seconds(30)))
      << frame.state().finetune.ft_error.value_or("");

  next_pick_ = write_file(work_.path() / "samples.jsonl", samples_);
  frame.update([](Frame& f) {
    choose_finetune_recipe(f, "style");
    pick_finetune_data_files(f);
  });
  ASSERT_TRUE(testing::wait_until([&] { return frame.state().finetune.ft_data_files.size() == 1; }));
  EXPECT_EQ(frame.state().finetune.ft_data_files[0].display_name, "samples.jsonl");

  frame.update([](Frame& f) { validate_finetune_data(f); });
  EXPECT_TRUE(frame.state().finetune.ft_validating);
  ASSERT_TRUE(testing::wait_until([&] { return !frame.state().finetune.ft_validating; }, std::chrono::seconds(30)));
  const FinetuneState& ft = frame.state().finetune;
  ASSERT_TRUE(ft.ft_validation.has_value()) << ft.ft_error.value_or("");
  EXPECT_TRUE(ft.ft_validation->ok);
  EXPECT_EQ(ft.ft_validation->count, 8u);
  ASSERT_TRUE(ft.ft_prepared_path.has_value());
  const fs::path prepared = *ft.ft_prepared_path;
  EXPECT_EQ(finetune_displayed_charge(ft), 120u);

  frame.update([](Frame& f) { submit_finetune_job(f); });
  ASSERT_TRUE(testing::wait_until([&] { return ft.ft_job.has_value() || ft.ft_error.has_value(); },
                                  std::chrono::seconds(30)));
  ASSERT_TRUE(ft.ft_job.has_value()) << ft.ft_error.value_or("");
  EXPECT_EQ(ft.ft_step, FinetuneStep::Training);
  EXPECT_FALSE(fs::exists(prepared)) << "the prepared data is gone once sent";
  const auto created = cloud_.requests_to("/v1/finetune");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(created[0].body)["confirmedMc"], 120) << "the charge shown is the cap sent";
  const std::string job_id = ft.ft_job->id;
  frame.wait_for_ordered_work();
  EXPECT_EQ(followed_job_in_prefs(), job_id);

  cloud_.set_job_status(job_id, "done");
  ASSERT_TRUE(testing::wait_until([&] { return ft.ft_step == FinetuneStep::Done; }, std::chrono::seconds(30)));
  EXPECT_FALSE(ft.ft_polling);
  EXPECT_EQ(ft.ft_job->status, "done");
}

// Quitting with a validated, unsent data set leaves no merged copy of the
// user's training data behind.
TEST_F(DesktopFinetuneProcess, ClosingTheProgramDeletesThePreparedDataFile) {
  testing::WindowDriver driver;
  driver.window = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}), testing::built_cli_program());
  const FinetuneState& ft = driver.state().finetune;
  driver.update([](Frame& f) { enter_finetune_page(f); });
  ASSERT_TRUE(testing::wait_until([&] { return !ft.ft_recipes.empty(); }, std::chrono::seconds(30)))
      << ft.ft_error.value_or("");
  const fs::path samples = write_file(work_.path() / "samples.jsonl", samples_);
  driver.update([&](Frame& f) {
    choose_finetune_recipe(f, "style");
    add_finetune_data_file(f, {"samples.jsonl", samples.string()});
    validate_finetune_data(f);
  });
  ASSERT_TRUE(testing::wait_until([&] { return !ft.ft_validating; }, std::chrono::seconds(30)));
  ASSERT_TRUE(ft.ft_prepared_path.has_value()) << ft.ft_error.value_or("");
  const fs::path prepared = *ft.ft_prepared_path;
  ASSERT_TRUE(fs::exists(prepared));

  ASSERT_TRUE(testing::wait_for_background_work(driver.window->frame()));
  driver.window.reset();
  EXPECT_FALSE(fs::exists(prepared));
  EXPECT_TRUE(fs::exists(samples)) << "the user's own file stays";
}

TEST_F(DesktopFinetuneProcess, AFollowedJobIsPolledAgainAfterARestartAndCancelWaitsForTheCloud) {
  const std::string job_id = "ftjob-resumed";
  cloud_.put_job(R"({"id":"ftjob-resumed","recipeId":"style","status":"training","phase":"training"})");
  DesktopPrefs prefs;
  prefs.finetune_job = job_id;
  UpdateFrame frame(Desktop(prefs), host());
  const FinetuneState& ft = frame.state().finetune;
  frame.update([](Frame& f) { enter_finetune_page(f); });
  ASSERT_TRUE(testing::wait_until([&] { return ft.ft_job.has_value(); }, std::chrono::seconds(30)));
  EXPECT_EQ(ft.ft_job->id, job_id);
  EXPECT_EQ(ft.ft_step, FinetuneStep::Training) << "a resumed job shows where it stands";
  EXPECT_TRUE(ft.ft_polling);

  // A refused cancel says so and the job stays followed.
  cloud_.add_override("/v1/finetune/ftjob-resumed/cancel", 500, R"({"error":"busy"})");
  frame.update([](Frame& f) { cancel_finetune_job(f); });
  EXPECT_TRUE(ft.ft_cancelling);
  ASSERT_TRUE(testing::wait_until([&] { return !ft.ft_cancelling; }, std::chrono::seconds(30)));
  ASSERT_TRUE(ft.ft_error.has_value());
  EXPECT_TRUE(ft.ft_error->starts_with("Couldn't cancel the job: ")) << *ft.ft_error;
  EXPECT_TRUE(ft.ft_job.has_value());

  // An accepted cancel is followed until the cloud reports it.
  frame.update([](Frame& f) { cancel_finetune_job(f); });
  ASSERT_TRUE(testing::wait_until([&] { return ft.ft_job && ft.ft_job->status == "canceled"; },
                                  std::chrono::seconds(30)));
  EXPECT_FALSE(ft.ft_cancelling);
  EXPECT_TRUE(testing::wait_until([&] { return !ft.ft_polling; }));
  frame.wait_for_ordered_work();
  EXPECT_EQ(followed_job_in_prefs(), "") << "an ended job is not followed after a restart";
}

TEST_F(DesktopFinetuneProcess, AStaleValidationIsDroppedWithItsFile) {
  UpdateFrame frame(Desktop(DesktopPrefs{}), host());
  const FinetuneState& ft = frame.state().finetune;
  const fs::path data = write_file(work_.path() / "samples.jsonl", samples_);
  frame.update([&](Frame& f) {
    f.state().finetune.ft_recipes = {recipe("style", "chat_samples", 120)};
    choose_finetune_recipe(f, "style");
    add_finetune_data_file(f, {"samples.jsonl", data.string()});
    validate_finetune_data(f);
  });
  ASSERT_TRUE(ft.ft_validating);
  const fs::path folder = long_run_log_folder().value();
  const auto prepared_files = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().starts_with("ardvex-finetune-data-" + std::to_string(::getpid())))
        found.push_back(entry.path());
    return found;
  };
  // The data is joined into its file off the UI thread.
  ASSERT_TRUE(testing::wait_until([&] { return prepared_files().size() == 1; }, std::chrono::seconds(30)));
  frame.update([&](Frame& f) { add_finetune_data_file(f, {"more.jsonl", (work_.path() / "more.jsonl").string()}); });
  EXPECT_FALSE(ft.ft_validating);
  EXPECT_TRUE(testing::wait_until([&] { return prepared_files().empty(); }, std::chrono::seconds(30)))
      << "the stale result deletes the file it names";
  EXPECT_FALSE(ft.ft_validation.has_value());
}

// The data check reads its files off the UI thread: even a file refused
// at once is read after the click's update has returned, with the check
// shown running meanwhile, and its refusal arrives as a later result.
TEST_F(DesktopFinetuneProcess, TheDataCheckReadsItsFilesOffTheUiThread) {
  UpdateFrame frame(Desktop(DesktopPrefs{}), host());
  const FinetuneState& ft = frame.state().finetune;
  const fs::path data = write_file(work_.path() / "latin1.jsonl", std::string("{\"text\": \"caf\xE9\"}\n"));
  frame.update([&](Frame& f) {
    f.state().finetune.ft_recipes = {recipe("style", "chat_samples", 120)};
    choose_finetune_recipe(f, "style");
    add_finetune_data_file(f, {"latin1.jsonl", data.string()});
    validate_finetune_data(f);
  });
  EXPECT_TRUE(ft.ft_validating) << "the file was read inside the click";
  EXPECT_FALSE(ft.ft_error.has_value());
  ASSERT_TRUE(testing::wait_until([&] { return !ft.ft_validating; }, std::chrono::seconds(30)));
  ASSERT_TRUE(ft.ft_error.has_value());
  EXPECT_NE(ft.ft_error->find("UTF-8"), std::string::npos) << *ft.ft_error;
  EXPECT_FALSE(ft.ft_validation.has_value());
}

TEST_F(DesktopFinetuneProcess, AFinishedJobsModelDownloadsAndJoinsTheTunedModels) {
  const std::string job_id = "ftjob-done-1";
  cloud_.put_job(R"({"id":"ftjob-done-1","recipeId":"style","status":"done"})");
  TempDir served;
  ardvex::testing::TlsFileServer tls(served.path());
  ::setenv(http::kCaBundleEnv, tls.ca_file().string().c_str(), 1);
  const fs::path model = ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf";
  tls.add_file("/artifact/model.gguf", model);
  const std::string grant = nlohmann::json{{"url", tls.base_url() + "/artifact/model.gguf?sig=a"},
                                           {"sha256", models::sha256_file(model).value().sha256},
                                           {"bytes", fs::file_size(model)}}
                                .dump();
  cloud_.set_download_grants(job_id, {grant});

  UpdateFrame frame(Desktop(DesktopPrefs{}), host());
  const FinetuneState& ft = frame.state().finetune;
  // A cancel right after the start leaves no child and no log.
  frame.update([&](Frame& f) {
    f.state().finetune.ft_job = FinetuneJobStatusView{job_id, "done", std::nullopt, std::nullopt};
    f.state().finetune.ft_step = FinetuneStep::Done;
    start_tuned_model_download(f, job_id);
    cancel_tuned_model_download(f);
  });
  EXPECT_FALSE(ft.ft_downloading_id.has_value());
  EXPECT_TRUE(testing::wait_until(
      [] { return testing::own_children({.running_only = true, .command_holds = "finetune"}).empty(); },
      std::chrono::seconds(30)));

  frame.update([&](Frame& f) {
    start_tuned_model_download(f, job_id);
    start_tuned_model_download(f, "another-job");  // one at a time
  });
  EXPECT_EQ(ft.ft_downloading_id, job_id);
  ASSERT_TRUE(testing::wait_until([&] { return !ft.ft_downloading_id.has_value(); }, std::chrono::seconds(60)));
  EXPECT_FALSE(ft.ft_error.has_value()) << *ft.ft_error;
  EXPECT_EQ(ft.ft_step, FinetuneStep::Home);
  EXPECT_FALSE(ft.ft_job.has_value());
  ASSERT_TRUE(testing::wait_until([&] { return frame.state().library.custom_models.size() == 1; },
                                  std::chrono::seconds(30)));
  const OwnModelView tuned = frame.state().library.custom_models[0];
  EXPECT_TRUE(tuned.installed);
  EXPECT_TRUE(fs::exists(tuned.path));
  EXPECT_TRUE(testing::own_children({.running_only = true, .command_holds = "finetune"}).empty());

  // A model of no known capability is loaded into the engine; with no
  // engine running the program's reason is shown.
  frame.update([&](Frame& f) { use_tuned_model(f, tuned.path, ""); });
  EXPECT_TRUE(testing::wait_until([&] { return ft.ft_error.has_value(); }, std::chrono::seconds(30)));

  // Deleting asks first; confirmed, the model leaves the list.
  frame.update([&](Frame& f) {
    ask_delete_custom_model(f, tuned.id);
    spawn_delete_custom_model(f, tuned.id);
  });
  EXPECT_TRUE(testing::wait_until([&] { return frame.state().library.custom_models.empty(); },
                                  std::chrono::seconds(30)));
  ::unsetenv(http::kCaBundleEnv);
}

// The wizard walked in the window by its controls, from the first card to a
// chat the tuned model answers in the real engine. The fake cloud trains
// nothing: the model it hands back is the build's tiny one that always
// answers "a", under a recipe whose base is a catalog chat model.
class DesktopFinetuneWindow : public DesktopFinetuneProcess, protected testing::WindowDriver {
 protected:
  void SetUp() override {
    DesktopFinetuneProcess::SetUp();
    port_ = testing::configure_engine_port();
    ASSERT_NE(port_, 0);
    const std::vector<ardvex::testing::LibraryModel> library = {
        {"tinyft", "v1", {}, models::Category::chat, {{tuned_weights_}}, true, false, false}};
    const auto installed = ardvex::testing::install_model_library(library);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    // Priced by size, so the validation's estimate is not the recipe's own.
    cloud_.set_recipes(R"([{"id":"glossary","title":"产品术语","capability":"chat","baseId":"tinyft-v1",
        "input":{"kind":"term_pairs"},"estimatedMc":300,"mcBase":40,"mcPerKChar":10}])");
    ::setenv(http::kCaBundleEnv, tls_.ca_file().string().c_str(), 1);
    // One inference thread: on a machine busy with builds, more wait on
    // each other far longer than one works.
    ::setenv("ARDVEX_INFERENCE_THREADS", "1", 1);
    engine_.emplace(home_, port_);
    ASSERT_TRUE(engine_->wait_for_port().has_value()) << "serve did not come up";

    window = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}, port_), testing::built_cli_program());
    DesktopHost& h = window->frame().host();
    h.open_dialog = [this](const DialogRequest&, std::function<void(DialogChoice)> done) {
      done(next_pick_ ? DialogChoice{*next_pick_} : DialogChoice{});
    };
    // The job poll's and the download's pauses, shortened.
    h.start_timer = [](std::chrono::milliseconds delay, std::function<void()> fire) {
      QTimer::singleShot(std::min(delay, std::chrono::milliseconds(100)), QCoreApplication::instance(),
                         std::move(fire));
    };
    window->resize(1280, 860);
    window->show();
    settle();
  }
  void TearDown() override {
    if (window) testing::wait_for_background_work(window->frame());
    window.reset();
    engine_.reset();
    ::unsetenv(http::kCaBundleEnv);
    ::unsetenv("ARDVEX_INFERENCE_THREADS");
  }
  // Renders before looking, so a control appears as soon as its state does.
  bool wait_for_shown(const QString& id, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return testing::wait_until(
        [&] {
          settle();
          return shown(id) != nullptr;
        },
        limit);
  }

  const fs::path tuned_weights_ = ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf";
  TempDir served_;
  ardvex::testing::TlsFileServer tls_{served_.path()};
  std::uint16_t port_ = 0;
  std::optional<testing::EngineServer> engine_;
};

TEST_F(DesktopFinetuneWindow, TrainsDownloadsWithMovingPercentAndTheTunedModelAnswersInChat) {
  const FinetuneState& ft = state().finetune;
  ASSERT_TRUE(click(QStringLiteral("nav.finetune")));
  ASSERT_TRUE(wait_for_shown(QStringLiteral("ft-start")));
  ASSERT_TRUE(click(QStringLiteral("ft-start")));
  ASSERT_TRUE(wait_for_shown(QStringLiteral("ft-recipe-glossary"))) << ft.ft_error.value_or("");
  ASSERT_TRUE(click(QStringLiteral("ft-recipe-glossary")));

  std::string terms;
  for (int i = 0; i < 12; ++i) terms += "术语" + std::to_string(i) + "\tterm number " + std::to_string(i) + "\n";
  next_pick_ = write_file(work_.path() / "terms.tsv", terms);
  ASSERT_TRUE(click(QStringLiteral("ft-dropzone")));
  ASSERT_TRUE(wait_for_shown(QStringLiteral("ft-rm-file-0")));
  ASSERT_TRUE(click(QStringLiteral("ft-validate")));
  ASSERT_TRUE(wait_for_shown(QStringLiteral("ft-cost"))) << ft.ft_error.value_or("");
  ASSERT_TRUE(ft.ft_validation.has_value());
  EXPECT_EQ(ft.ft_validation->count, 12u);
  const std::uint64_t estimate = ft.ft_validation->estimated_mc;
  EXPECT_NE(estimate, 0u);
  EXPECT_NE(estimate, 300u) << "the estimate for this data, not the recipe's";
  EXPECT_EQ(shown<QLabel>(QStringLiteral("ft-cost"))->text(), finetune_cost_text(estimate));

  ASSERT_TRUE(click(QStringLiteral("ft-confirm")));
  ASSERT_TRUE(wait_for_shown(QStringLiteral("ft-status-line"))) << ft.ft_error.value_or("");
  ASSERT_TRUE(ft.ft_job.has_value());
  const std::string job_id = ft.ft_job->id;
  const auto created = cloud_.requests_to("/v1/finetune");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(created[0].body)["confirmedMc"], estimate) << "the charge shown is the cap sent";

  // The cloud finishes; the poll brings the result view. Its model comes
  // slowly, so the percentage is seen moving.
  tls_.add_file("/artifact/model.gguf", tuned_weights_);
  tls_.set_chunk_delay(std::chrono::milliseconds(4));
  cloud_.set_download_grants(job_id, {nlohmann::json{{"url", tls_.base_url() + "/artifact/model.gguf?sig=a"},
                                                     {"sha256", models::sha256_file(tuned_weights_).value().sha256},
                                                     {"bytes", fs::file_size(tuned_weights_)}}
                                          .dump()});
  cloud_.set_job_status(job_id, "done");
  ASSERT_TRUE(wait_for_shown(QStringLiteral("ft-download"))) << ft.ft_error.value_or("");
  ASSERT_TRUE(click(QStringLiteral("ft-download")));
  std::set<QString> readings;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        settle();
        if (const auto* progress = shown<QLabel>(QStringLiteral("ft-download-progress"))) readings.insert(progress->text());
        return !state().library.custom_models.empty();
      },
      std::chrono::seconds(120)))
      << ft.ft_error.value_or("");
  EXPECT_GE(readings.size(), 2u) << "the percentage moved while the model came";
  EXPECT_FALSE(ft.ft_error.has_value()) << *ft.ft_error;
  const OwnModelView tuned = state().library.custom_models[0];
  EXPECT_EQ(tuned.category, "chat");

  // Run: the model becomes the chat model, loaded into the running engine,
  // and the chat tab shows.
  const QString run = QStringLiteral("ft-run-") + QString::fromStdString(tuned.id);
  ASSERT_TRUE(wait_for_shown(run));
  ASSERT_TRUE(click(run));
  ASSERT_TRUE(testing::wait_until(
      [&] {
        settle();
        return !state().engine.pending_switch_model && state().page == DesktopPage::capability(CapabilityTab::Chat);
      },
      std::chrono::seconds(120)));
  EXPECT_FALSE(state().engine.switch_notice.has_value()) << *state().engine.switch_notice;
  const auto chosen = state().settings.model_overrides.find("chat");
  ASSERT_NE(chosen, state().settings.model_overrides.end());
  EXPECT_EQ(chosen->second, tuned.path);

  auto* input = shown<QPlainTextEdit>(QStringLiteral("chat-input"));
  ASSERT_NE(input, nullptr);
  QTest::keyClicks(input, QStringLiteral("hi"));
  QTest::keyClick(input, Qt::Key_Return);
  settle();
  ASSERT_TRUE(testing::wait_until(
      [&] {
        settle();
        return !state().workspace.chat_busy;
      },
      std::chrono::seconds(180)));
  const auto& messages = state().workspace.chat_messages;
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].role, ChatRole::Assistant);
  EXPECT_EQ(messages[1].content, "a") << "the tuned model answered";
}

}  // namespace
}  // namespace ardvex::desktop
