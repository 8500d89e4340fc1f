// The capability workspace in a real window, offscreen: the frame, the
// notices and the gate, the translate tab's controls and the conversation
// panel's messages and history. Controls are found by their ids.
#include "views/capability/capability_page.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QTest>
#include <QTextBrowser>
#include <future>

#include "app/background_work.hpp"
#include "app/conversation_history.hpp"
#include "app/conversation_run.hpp"
#include "app/copy_feedback.hpp"
#include "app/navigation.hpp"
#include "views/capability/capability_names.hpp"
#include "app/translation_run.hpp"
#include "app/transcription_run.hpp"
#include "app/ocr_run.hpp"
#include "app/kb_operations.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "main/main_window.hpp"
#include "serve/history_recorders.hpp"
#include "support.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/tab_chip.hpp"
#include "views/root_view.hpp"
#include "window_driver.hpp"

namespace ardvex::desktop {
namespace {

using testing::wait_until;

ModelEntryView translate_entry() {
  ModelEntryView entry{.id = "tr-main", .category = "translate", .params = "1.8B"};
  entry.translation = CatalogTranslationView{
      "译成<target_language>：<source_text>",
      {{"zh", "中文", "Chinese"}, {"en", "英语", "English"}, {"ja", "日语", "Japanese"}}};
  return entry;
}

class DesktopCapabilityPage : public ::testing::Test, protected testing::WindowDriver {
 protected:
  void SetUp() override { open_without_program(QSize(1280, 800)); }
  void TearDown() override { set_ui_language("zh"); }
  void click(const QString& id) { ASSERT_TRUE(WindowDriver::click(id)) << id.toStdString(); }
};

TEST_F(DesktopCapabilityPage, PillsHeaderAndModelLineFollowTheTab) {
  update([](Frame& f) {
    f.state().library.models = {translate_entry(), {.id = "chat-1", .family = "Qwen", .category = "chat"}};
    f.state().library.installed_model_ids = {"tr-main", "chat-1"};
    choose_capability_page(f, CapabilityTab::Translate);
  });
  auto* page = find<CapabilityPage>(QStringLiteral("page-capability"));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(find<TabChip>(QStringLiteral("cap-tab-translate"))->selected());
  auto* line = find<EllipsisLabel>(QStringLiteral("cap-model-line"));
  EXPECT_TRUE(line->full_text().endsWith(QStringLiteral(" · 多语种 · 全程本机")))
      << line->full_text().toStdString();
  EXPECT_NE(find(QStringLiteral("transform-clear-translate")), nullptr);

  click(QStringLiteral("cap-tab-search"));
  EXPECT_EQ(state().page, DesktopPage::capability(CapabilityTab::Search));
  EXPECT_TRUE(find<TabChip>(QStringLiteral("cap-tab-search"))->selected());
  EXPECT_FALSE(find<TabChip>(QStringLiteral("cap-tab-translate"))->selected());
  EXPECT_EQ(line->full_text(), QStringLiteral("本机向量")) << "no model known for search: no leading separator";
  int search_clears = 0;
  for (QWidget* w : window->findChildren<QWidget*>(QStringLiteral("transform-clear-search")))
    search_clears += w->isVisible();
  EXPECT_LE(search_clears, 1) << "the search page places its own, the workspace none";

  // A switch in progress names its target on its own tab only.
  update([](Frame& f) {
    f.state().engine.pending_switch_capability = CapabilityKind::Chat;
    f.state().engine.pending_switch_model = "chat-1";
    choose_capability_page(f, CapabilityTab::Chat);
  });
  EXPECT_TRUE(line->full_text().startsWith(QStringLiteral("正在切换到 "))) << line->full_text().toStdString();
  update([](Frame& f) { choose_capability_page(f, CapabilityTab::Translate); });
  EXPECT_FALSE(line->full_text().startsWith(QStringLiteral("正在切换到")));
}

// The workspace's chips take the pointer and the accent border on hover
// while idle, from the first frame on; a busy Clear chip takes neither.
TEST_F(DesktopCapabilityPage, IdleChipsOfferTheirClickBusyOnesDoNot) {
  const auto looks_clickable = [this](const QString& id) {
    const QWidget* chip = find(id);
    return chip != nullptr && chip->cursor().shape() == Qt::PointingHandCursor &&
           chip->property("hover").toString() == hover_look_name_q(HoverLook::BorderAccent);
  };
  update([](Frame& f) {
    f.state().library.models = {translate_entry(), {.id = "chat-1", .family = "Qwen", .category = "chat"}};
    f.state().library.installed_model_ids = {"tr-main", "chat-1"};
    choose_capability_page(f, CapabilityTab::Chat);
  });
  for (const char* id : {"convo-new", "convo-clear", "convo-history"})
    EXPECT_TRUE(looks_clickable(QString::fromLatin1(id))) << id;
  update([](Frame& f) { choose_capability_page(f, CapabilityTab::Translate); });
  EXPECT_TRUE(looks_clickable(QStringLiteral("transform-clear-translate")));
  update([](Frame& f) { f.state().workspace.translating = true; });
  EXPECT_FALSE(looks_clickable(QStringLiteral("transform-clear-translate"))) << "busy";
  EXPECT_EQ(find(QStringLiteral("transform-clear-translate"))->cursor().shape(), Qt::ArrowCursor);
  update([](Frame& f) { f.state().workspace.translating = false; });
  EXPECT_TRUE(looks_clickable(QStringLiteral("transform-clear-translate"))) << "idle again";
}

TEST_F(DesktopCapabilityPage, NoticesShowWhereTheyBelong) {
  update([](Frame& f) {
    EngineState& e = f.state().engine;
    e.engine_degraded = true;
    e.restart_error = "port in use";
    e.switch_notice = "model file missing";
    e.switch_notice_capability = CapabilityKind::Ocr;
    e.engine_reachable = true;
    e.engine_on_cpu = true;
    e.loaded_model = LoadedModel{"tr-main", CapabilityKind::Translate};
    choose_capability_page(f, CapabilityTab::Translate);
  });
  EXPECT_NE(shown(QStringLiteral("engine-degraded-restart")), nullptr);
  EXPECT_NE(shown(QStringLiteral("engine-restart-err-dismiss")), nullptr);
  EXPECT_EQ(shown(QStringLiteral("switch-err-dismiss")), nullptr) << "the switch error is the OCR tab's";
  const auto hint_shown = [&] {
    for (QLabel* label : window->findChildren<QLabel*>())
      if (label->isVisible() && label->text() == to_qstring(translate_ui_key("cap.cpu_slow_hint")))
        return true;
    return false;
  };
  EXPECT_TRUE(hint_shown());

  update([](Frame& f) { choose_capability_page(f, CapabilityTab::Ocr); });
  EXPECT_NE(shown(QStringLiteral("engine-degraded-restart")), nullptr)
      << "the degraded engine shows on every tab";
  EXPECT_FALSE(hint_shown()) << "the loaded model serves translation";
  click(QStringLiteral("switch-err-dismiss"));
  EXPECT_FALSE(state().engine.switch_notice.has_value());
  click(QStringLiteral("engine-restart-err-dismiss"));
  EXPECT_FALSE(state().engine.restart_error.has_value());

  update([](Frame& f) { f.state().engine.restart_busy = true; });
  auto* restart = shown<QPushButton>(QStringLiteral("engine-degraded-restart"));
  EXPECT_FALSE(restart->isEnabled());
  EXPECT_EQ(restart->text(), QStringLiteral("重启中…"));
}

// On a CPU engine the hint's text comes with the status read after the
// first answer loaded the model; the conversation stays where it was.
TEST_F(DesktopCapabilityPage, TheCpuHintArrivingMovesNoConversation) {
  update([](Frame& f) {
    f.state().library.models = {{.id = "chat-1", .family = "Qwen", .category = "chat"}};
    f.state().library.installed_model_ids = {"chat-1"};
    f.state().workspace.chat_messages = {{ChatRole::User, "q"}, {ChatRole::Assistant, "a"}};
    EngineState& e = f.state().engine;
    e.engine_reachable = true;
    e.engine_on_cpu = true;
    choose_capability_page(f, CapabilityTab::Chat);
  });
  auto* hint = find<QLabel>(QStringLiteral("cap-cpu-hint"));
  auto* list = shown(QStringLiteral("chat-scroll"));
  ASSERT_NE(hint, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(hint->isVisible()) << "no chat model is loaded yet";
  const QPoint before = list->mapTo(window.get(), QPoint());
  update([](Frame& f) { f.state().engine.loaded_model = LoadedModel{"chat-1", CapabilityKind::Chat}; });
  EXPECT_TRUE(hint->isVisible());
  EXPECT_EQ(hint->text(), tr_key("cap.cpu_slow_hint"));
  EXPECT_EQ(list->mapTo(window.get(), QPoint()), before);
}

TEST_F(DesktopCapabilityPage, GateNamesItsModelAndFollowsTheDownload) {
  update([](Frame& f) {
    f.state().library.models = {translate_entry()};
    f.state().library.model_gate_capability = CapabilityKind::Translate;
    choose_capability_page(f, CapabilityTab::Translate);
  });
  auto* gate = shown(QStringLiteral("model-gate"));
  ASSERT_NE(gate, nullptr);
  bool names_model = false;
  for (QLabel* label : gate->findChildren<QLabel*>())
    names_model = names_model || label->text().contains(QStringLiteral("tr-main（1.8B）"));
  EXPECT_TRUE(names_model);
  update([](Frame& f) { choose_capability_page(f, CapabilityTab::Chat); });
  EXPECT_EQ(shown(QStringLiteral("model-gate")), nullptr) << "a gate shows on its own tab only";

  update([](Frame& f) {
    choose_capability_page(f, CapabilityTab::Translate);
    f.state().library.downloading_model_id = "tr-main";
  });
  auto* progress = find<QLabel>(QStringLiteral("model-gate-progress"));
  EXPECT_EQ(progress->text(), QStringLiteral("正在下载 tr-main（1.8B）…"));
  update([](Frame& f) {
    f.state().library.download_progress = TextPair{"42", "3.1"};
    f.state().library.download_destination = "/data/models";
  });
  EXPECT_EQ(progress->text(), QStringLiteral("正在下载 tr-main（1.8B）… 42% · 3.1 MB/s · 写入 /data/models"));
  EXPECT_EQ(shown(QStringLiteral("model-gate-dl")), nullptr);

  // Once the model is there the gate hides, even before it is closed.
  update([](Frame& f) {
    f.state().library.downloading_model_id.reset();
    f.state().library.installed_model_ids = {"tr-main"};
  });
  EXPECT_EQ(shown(QStringLiteral("model-gate")), nullptr);
  update([](Frame& f) {
    f.state().library.installed_model_ids.clear();
    f.state().library.download_error = "disk full";
  });
  click(QStringLiteral("model-gate-cancel"));
  EXPECT_EQ(state().library.model_gate_capability, CapabilityKind::None);
  EXPECT_FALSE(state().library.download_error.has_value());
}

// A gate download the pre-download check stopped says why on the gate, in
// place of the gate's own buttons; another model's warning stays on the
// models page.
TEST_F(DesktopCapabilityPage, GateShowsItsBlockedDownloadsWarning) {
  update([](Frame& f) {
    f.state().library.models = {translate_entry()};
    f.state().library.model_gate_capability = CapabilityKind::Translate;
    f.state().library.download_blocked = TextPair{"other-model", "needs 64 GB"};
    choose_capability_page(f, CapabilityTab::Translate);
  });
  EXPECT_NE(shown(QStringLiteral("model-gate-dl")), nullptr);
  EXPECT_EQ(shown(QStringLiteral("model-gate-warn-force")), nullptr) << "another model's warning";

  update([](Frame& f) { f.state().library.download_blocked = TextPair{"tr-main", "needs 64 GB"}; });
  auto* gate = shown(QStringLiteral("model-gate"));
  ASSERT_NE(gate, nullptr);
  bool says_why = false;
  for (QLabel* label : gate->findChildren<QLabel*>())
    says_why = says_why || (label->isVisibleTo(gate) && label->text() == QStringLiteral("needs 64 GB"));
  EXPECT_TRUE(says_why);
  auto* force = shown<QPushButton>(QStringLiteral("model-gate-warn-force"));
  ASSERT_NE(force, nullptr);
  EXPECT_EQ(force->text(), translate_ui_key("models.dl_warn_force").data());
  EXPECT_EQ(shown(QStringLiteral("model-gate-dl")), nullptr);

  click(QStringLiteral("model-gate-warn-cancel"));
  EXPECT_FALSE(state().library.download_blocked.has_value());
  EXPECT_EQ(shown(QStringLiteral("model-gate-warn-force")), nullptr);
  EXPECT_NE(shown(QStringLiteral("model-gate-dl")), nullptr) << "the gate offers its download again";
}

TEST_F(DesktopCapabilityPage, TranslateDirectionFollowsTheTextAndThePicker) {
  update([](Frame& f) {
    f.state().library.models = {translate_entry()};
    f.state().library.installed_model_ids = {"tr-main"};
    choose_capability_page(f, CapabilityTab::Translate);
  });
  auto* input = shown<QPlainTextEdit>(QStringLiteral("translate-input"));
  ASSERT_NE(input, nullptr);
  QTest::keyClicks(input, QStringLiteral("Hello"));
  settle();
  auto* dir = shown<QPushButton>(QStringLiteral("translate-dir"));
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->text(), QStringLiteral("英语 → 中文  ▾"));
  input->setPlainText(QStringLiteral("你好"));
  settle();
  EXPECT_EQ(dir->text(), QStringLiteral("中文 → 英语  ▾"));

  click(QStringLiteral("translate-dir"));
  auto* picker = shown(QStringLiteral("lang-picker"));
  ASSERT_NE(picker, nullptr);
  EXPECT_NE(shown(QStringLiteral("lang-ja")), nullptr);
  EXPECT_EQ(shown(QStringLiteral("lang-zh")), nullptr) << "Chinese is always one side";
  EXPECT_EQ(shown(QStringLiteral("lang-en"))->property("current").toString(), QStringLiteral("true"));
  click(QStringLiteral("lang-ja"));
  EXPECT_EQ(state().workspace.translate_foreign_lang, "ja");
  EXPECT_FALSE(state().workspace.translate_lang_picker_open);
  EXPECT_EQ(shown(QStringLiteral("lang-picker")), nullptr);
  EXPECT_EQ(dir->text(), QStringLiteral("中文 → 日语  ▾"));

  click(QStringLiteral("translate-swap"));
  EXPECT_TRUE(state().workspace.translate_direction_manual);
  EXPECT_EQ(dir->text(), QStringLiteral("日语 → 中文  ▾"));
  input->setPlainText(QStringLiteral("你好世界"));
  settle();
  EXPECT_TRUE(state().workspace.translate_into_chinese) << "a fixed direction ignores the text";
  // Fixed into Chinese, Chinese text is refused with a notice and no run.
  click(QStringLiteral("btn-translate"));
  EXPECT_FALSE(state().workspace.translating);
  EXPECT_EQ(state().workspace.translate_output, translate_ui_key("cap.translate.same_lang"));
  click(QStringLiteral("translate-auto-reset"));
  EXPECT_FALSE(state().workspace.translate_direction_manual);
  EXPECT_FALSE(state().workspace.translate_into_chinese);
}

TEST_F(DesktopCapabilityPage, TranslateRefusesALanguageThePromptCannotName) {
  update([](Frame& f) {
    ModelEntryView entry = translate_entry();
    entry.translation.reset();  // the built-in prompt names only Chinese and English
    f.state().library.models = {entry};
    f.state().library.installed_model_ids = {"tr-main"};
    f.state().workspace.translate_foreign_lang = "ja";
    f.state().workspace.translate_input = "你好";
    choose_capability_page(f, CapabilityTab::Translate);
  });
  EXPECT_EQ(shown(QStringLiteral("translate-dir")), nullptr) << "no language list: a fixed label";
  click(QStringLiteral("btn-translate"));
  EXPECT_FALSE(state().workspace.translating);
  EXPECT_TRUE(state().workspace.translate_output.starts_with("⚠ ")) << state().workspace.translate_output;
  EXPECT_NE(state().workspace.translate_output.find("ja"), std::string::npos);
  EXPECT_EQ(state().workspace.translate_foreign_lang, "en") << "the next press is not refused again";
}

TEST_F(DesktopCapabilityPage, WithoutAModelTranslateOpensTheGate) {
  update([](Frame& f) {
    f.state().library.models = {translate_entry()};
    f.state().workspace.translate_input = "hello";
    choose_capability_page(f, CapabilityTab::Translate);
  });
  click(QStringLiteral("btn-translate"));
  EXPECT_FALSE(state().workspace.translating);
  EXPECT_EQ(state().library.model_gate_capability, CapabilityKind::Translate);
  EXPECT_NE(shown(QStringLiteral("model-gate-dl")), nullptr);
  EXPECT_EQ(state().workspace.translate_input, "hello") << "the input keeps its text";
}

// A capability whose catalog lists no model is never silent: the gate says
// that none is to be had and leads to the Models page, for every kind.
TEST_F(DesktopCapabilityPage, WithoutAnyCatalogModelTheGateSaysWhereToGetOne) {
  struct Case {
    const char* name;
    CapabilityTab tab;
    void (*press)(Frame&);
  };
  const Case cases[] = {
      {"translate", CapabilityTab::Translate, start_translation},
      {"ocr", CapabilityTab::Ocr, start_ocr},
      {"transcription", CapabilityTab::Asr, start_transcription},
      {"knowledge-base index", CapabilityTab::Search, [](Frame& f) { request_kb_index(f, 1); }},
      {"knowledge-base search", CapabilityTab::Search, start_kb_search},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reads of the window and of the last visit to Models have landed:
    // none refills the list after it is emptied.
    ASSERT_TRUE(testing::wait_for_background_work(window->frame()));
    update([&c](Frame& f) {
      f.state().library.models.clear();
      f.state().workspace.translate_input = "hello";
      f.state().kb.search_input = "notes";
      choose_capability_page(f, c.tab);
      c.press(f);
    });
    EXPECT_FALSE(state().workspace.translating || state().workspace.ocr_busy || state().workspace.transcribing ||
                 state().kb.kb_estimating || state().kb.kb_searching)
        << "nothing runs";
    auto* title = shown<QLabel>(QStringLiteral("model-gate-title"));
    ASSERT_NE(title, nullptr) << "the press is answered";
    EXPECT_EQ(title->text(), tr_key("cap.model_gate.none_title",
                                    {{"cap", tr_key(tab_texts(c.tab).name).toStdString()}}));
    EXPECT_EQ(shown(QStringLiteral("model-gate-dl")), nullptr) << "nothing to download";
    click(QStringLiteral("model-gate-models"));
    EXPECT_EQ(state().page, DesktopPage::of(PageKind::Models));
    EXPECT_EQ(state().library.model_gate_capability, CapabilityKind::None);
  }
}

// A reasoning block keeps its place while it stays open and starts at its
// top when it is opened again.
TEST_F(DesktopCapabilityPage, AReopenedReasoningBlockStartsAtItsTop) {
  std::string reasoning;
  for (int i = 0; i < 80; ++i) reasoning += "step " + std::to_string(i) + " of a long chain of thought\n\n";
  update([&](Frame& f) {
    f.state().workspace.chat_messages = {{ChatRole::User, "q"},
                                         {ChatRole::Assistant, "<think>" + reasoning + "</think>the answer"}};
    choose_capability_page(f, CapabilityTab::Chat);
  });
  const QString header = QStringLiteral("think-hdr-chat-think-1");
  click(header);
  auto* body = shown<QScrollArea>(QStringLiteral("think-body-chat-think-1"));
  ASSERT_NE(body, nullptr);
  QScrollBar* bar = body->verticalScrollBar();
  ASSERT_TRUE(wait_until([&] {
    settle();
    return bar->maximum() > 0;
  })) << "the block scrolls";
  bar->setValue(bar->maximum());
  update([](Frame& f) { f.rerender(); });
  settle();
  EXPECT_EQ(bar->value(), bar->maximum()) << "a redraw keeps the place";
  click(header);
  EXPECT_EQ(shown(QStringLiteral("think-body-chat-think-1")), nullptr);
  click(header);
  ASSERT_NE(shown(QStringLiteral("think-body-chat-think-1")), nullptr);
  EXPECT_EQ(bar->value(), 0) << "opened again at its top";
}

// What the model writes is shown, never obeyed: HTML as text, code in its
// fences, reasoning folded until asked.
TEST_F(DesktopCapabilityPage, MessagesRenderMarkdownSafely) {
  struct Case {
    std::string name;
    std::string content;
    std::string shows;        // in the answer's plain text
    std::string never_shows;  // in the answer's plain text
  };
  const std::vector<Case> cases = {
      {"raw HTML shows as text", "<b>bold</b> <img src=\"file:///etc/passwd\">", "<b>bold</b>", ""},
      {"a script tag is text", "<script>alert(1)</script>", "<script>alert(1)</script>", ""},
      {"markdown emphasis renders", "**strong**", "strong", "**"},
      {"code keeps its brackets", "```js\nconst a = [\n  '\\\\',\n];\n```", "const a = [", "```"},
      {"reasoning is not in the answer", "<think>secret plan</think>the answer", "the answer", "secret plan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    update([&c](Frame& f) {
      f.state().workspace.chat_messages = {{ChatRole::User, "q"}, {ChatRole::Assistant, c.content}};
      choose_capability_page(f, CapabilityTab::Chat);
    });
    auto* answer = shown<QTextBrowser>(QStringLiteral("chat-md-1"));
    ASSERT_NE(answer, nullptr);
    const std::string text = answer->toPlainText().toStdString();
    EXPECT_NE(text.find(c.shows), std::string::npos) << text;
    if (!c.never_shows.empty()) {
      EXPECT_EQ(text.find(c.never_shows), std::string::npos) << text;
    }
    EXPECT_TRUE(answer->loadResource(QTextDocument::ImageResource, QUrl("file:///etc/passwd")).isNull());
  }
  // The reasoning header folds and unfolds its body.
  EXPECT_EQ(shown(QStringLiteral("think-body-chat-think-1")), nullptr);
  click(QStringLiteral("think-hdr-chat-think-1"));
  auto* body = shown(QStringLiteral("think-body-chat-think-1"));
  ASSERT_NE(body, nullptr);
  bool has_line = false;
  for (QLabel* label : body->findChildren<QLabel*>()) has_line = has_line || label->text() == "secret plan";
  EXPECT_TRUE(has_line);
  click(QStringLiteral("think-hdr-chat-think-1"));
  EXPECT_EQ(shown(QStringLiteral("think-body-chat-think-1")), nullptr);
}

// A streamed answer starts with a word or two; as it grows its bubble must
// widen with it rather than keep the first words' width and wrap every word
// onto a line of its own.
TEST_F(DesktopCapabilityPage, AGrowingAnswerWidensItsBubble) {
  std::string answer = "Hi";
  const auto show = [&] {
    update([&answer](Frame& f) {
      f.state().workspace.chat_messages = {{ChatRole::User, "q"}, {ChatRole::Assistant, answer}};
      choose_capability_page(f, CapabilityTab::Chat);
    });
    return shown<QTextBrowser>(QStringLiteral("chat-md-1"));
  };
  QTextBrowser* view = show();
  ASSERT_NE(view, nullptr);
  for (int i = 0; i < 12; ++i) answer += " and then some";
  view = show();
  ASSERT_NE(view, nullptr);
  const int line = view->fontMetrics().height();
  EXPECT_GT(view->width(), 20 * view->fontMetrics().horizontalAdvance(QLatin1Char('n')));
  EXPECT_LE(view->height(), 4 * line) << "a few lines, not a word per line";
}

TEST_F(DesktopCapabilityPage, MessageCopyAndTheContextMenuCopyTheAnswer) {
  std::vector<QString> clipboard;
  window.reset();
  DesktopHost host;
  host.set_clipboard_text = [&](const QString& text) { clipboard.push_back(text); };
  host.start_timer = [](std::chrono::milliseconds, std::function<void()>) {};
  window = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}), "/nonexistent/ardvex");
  window->frame().host() = host;
  window->show();
  update([](Frame& f) {
    f.state().workspace.chat_messages = {{ChatRole::User, "q"},
                                         {ChatRole::Assistant, "<think>why</think>$$ x $$"}};
    choose_capability_page(f, CapabilityTab::Chat);
  });
  click(QStringLiteral("chat-msg-copy-1"));
  ASSERT_EQ(clipboard.size(), 1u);
  EXPECT_EQ(clipboard.back(), QStringLiteral("$$ x $$")) << "the answer without reasoning or rewrite";
  EXPECT_EQ(shown<QPushButton>(QStringLiteral("chat-msg-copy-1"))->text(), QStringLiteral("已复制"));

  auto* user = shown(QStringLiteral("chat-umsg-0"));
  ASSERT_NE(user, nullptr);
  Q_EMIT user->customContextMenuRequested(user->rect().center());
  auto* menu = user->findChild<QMenu*>(QStringLiteral("copy-menu"));
  ASSERT_NE(menu, nullptr);
  menu->actions().value(0)->trigger();
  menu->close();
  settle();
  ASSERT_TRUE(wait_until([&] { return clipboard.size() == 2; }));
  EXPECT_EQ(clipboard.back(), QStringLiteral("q"));
  EXPECT_EQ(state().copied_feedback_id, "ctx-copy");
  EXPECT_EQ(shown<QPushButton>(QStringLiteral("chat-msg-copy-1"))->text(), QStringLiteral("复制"));
}

TEST_F(DesktopCapabilityPage, HistoryReopensAndDeletesOnlyAfterConfirming) {
  ardvex::testing::TempHome home;
  const auto first = record_conversation_turn(std::nullopt, "chat", "m", "first question", "first answer");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(record_conversation_turn(first, "chat", "m", "second question", "second answer").has_value());
  const auto other = record_conversation_turn(std::nullopt, "chat", "m", "other", "reply");
  ASSERT_TRUE(other.has_value());
  update([](Frame& f) {
    choose_capability_page(f, CapabilityTab::Chat);
    load_conversation_histories(f);
  });
  ASSERT_TRUE(wait_until([&] { return state().workspace.chat_history.size() == 2; }));
  settle();
  EXPECT_EQ(shown<QPushButton>(QStringLiteral("convo-history"))->text(), QStringLiteral("历史 (2)"));

  click(QStringLiteral("convo-history"));
  const QString row = QStringLiteral("hist-%1").arg(*first);
  ASSERT_TRUE(wait_until([&] {
    settle();
    return shown(row) != nullptr;
  }));
  click(row);
  ASSERT_TRUE(wait_until([&] { return !state().workspace.chat_busy; }));
  settle();
  ASSERT_EQ(state().workspace.chat_messages.size(), 4u);
  EXPECT_EQ(state().workspace.chat_messages[2].content, "second question");
  EXPECT_EQ(state().workspace.chat_messages[3].role, ChatRole::Assistant);
  EXPECT_EQ(state().workspace.chat_session.id(), first);

  // "✕" asks first; cancelling keeps the session.
  click(QStringLiteral("convo-history"));
  const QString del = QStringLiteral("hist-del-%1").arg(*other);
  ASSERT_TRUE(wait_until([&] {
    settle();
    return shown(del) != nullptr;
  }));
  click(del);
  EXPECT_EQ(state().workspace.history_delete_confirm, other);
  click(QStringLiteral("hist-del-cancel-%1").arg(*other));
  EXPECT_EQ(open_history_and_list_sessions("chat", 50).size(), 2u);
  click(del);
  click(QStringLiteral("hist-del-confirm-%1").arg(*other));
  ASSERT_TRUE(wait_until([&] { return state().workspace.chat_history.size() == 1; }));
  EXPECT_EQ(open_history_and_list_sessions("chat", 50).size(), 1u);
  EXPECT_EQ(state().workspace.chat_messages.size(), 4u) << "the open conversation was another one";

  // Clear starts over and removes the open conversation from the history.
  update([](Frame& f) { dismiss_capability_popups(f); });
  click(QStringLiteral("convo-clear"));
  EXPECT_TRUE(state().workspace.chat_messages.empty());
  EXPECT_FALSE(state().workspace.chat_session.id().has_value());
  ASSERT_TRUE(wait_until([&] { return state().workspace.chat_history.empty(); }));
  EXPECT_TRUE(open_history_and_list_sessions("chat", 50).empty());
  EXPECT_FALSE(open_history_and_get_session(*first).has_value());

  // New chat keeps what it leaves in the history.
  const auto kept = record_conversation_turn(std::nullopt, "chat", "m", "kept", "answer");
  ASSERT_TRUE(kept.has_value());
  update([&](Frame& f) { open_stored_conversation(f, *kept); });
  ASSERT_TRUE(wait_until([&] { return state().workspace.chat_session.id() == kept; }));
  click(QStringLiteral("convo-new"));
  ASSERT_TRUE(wait_until([&] { return state().workspace.chat_history.size() == 1; }));
  EXPECT_TRUE(open_history_and_get_session(*kept).has_value());

  // Clearing a conversation never stored deletes nothing.
  click(QStringLiteral("convo-clear"));
  ASSERT_TRUE(testing::wait_for_background_work(window->frame()));
  EXPECT_EQ(open_history_and_list_sessions("chat", 50).size(), 1u);
}

// The gate's download button glows below and beside it, past the row of
// buttons it sits in: the glow is not cut to the row's rectangle.
TEST_F(DesktopCapabilityPage, TheGatesDownloadGlowIsNotCutToItsRow) {
  update([](Frame& f) {
    f.state().library.models = {translate_entry()};
    f.state().library.model_gate_capability = CapabilityKind::Translate;
    choose_capability_page(f, CapabilityTab::Translate);
  });
  auto* gate = shown(QStringLiteral("model-gate"));
  auto* download = shown(QStringLiteral("model-gate-dl"));
  ASSERT_NE(gate, nullptr);
  ASSERT_NE(download, nullptr);
  settle();
  const QImage image = gate->grab().toImage();
  const QRect button(download->mapTo(gate, QPoint(0, 0)), download->size());
  // Clear of the button: below its middle, and left of its left edge.
  const QPoint below(button.center().x(), button.bottom() + 6);
  const QPoint left(button.left() - 5, button.center().y());
  const QColor plain = image.pixelColor(gate->width() - 8, gate->height() / 2);
  for (const QPoint at : {below, left}) {
    ASSERT_TRUE(image.rect().contains(at));
    EXPECT_NE(image.pixelColor(at), plain) << "no glow at " << at.x() << "," << at.y();
  }
}

// Arriving on the page reads its lists; choosing another tab there, or
// back, reads nothing again.
TEST_F(DesktopCapabilityPage, ATabSwitchStartsNoRead) {
  ardvex::testing::TempHome home;
  update([](Frame& f) { navigate_to_page(f, DesktopPage::capability(CapabilityTab::Chat)); });
  ASSERT_TRUE(testing::wait_for_background_work(window->frame()));
  const WorkspaceState& w = state().workspace;
  const Counter chat_reads = w.chat_history_generation;
  const Counter code_reads = w.code_history_generation;
  const Counter kb_reads = state().kb.kb_list_generation;
  EXPECT_GT(chat_reads, 0u) << "arriving reads the chat history";
  for (const CapabilityTab tab : {CapabilityTab::Code, CapabilityTab::Search, CapabilityTab::Translate,
                                  CapabilityTab::Chat, CapabilityTab::Code}) {
    update([tab](Frame& f) { choose_capability_page(f, tab); });
    EXPECT_EQ(state().page, DesktopPage::capability(tab));
  }
  EXPECT_EQ(w.chat_history_generation, chat_reads);
  EXPECT_EQ(w.code_history_generation, code_reads);
  EXPECT_EQ(state().kb.kb_list_generation, kb_reads);
}

// The list read on entering the tab may answer after the read that follows
// a delete: its older rows must not show the deleted session again.
TEST_F(DesktopCapabilityPage, AHistoryListReadFromBeforeADeleteChangesNothing) {
  ardvex::testing::TempHome home;
  const auto kept = record_conversation_turn(std::nullopt, "chat", "m", "kept", "answer");
  const auto gone = record_conversation_turn(std::nullopt, "chat", "m", "gone", "answer");
  ASSERT_TRUE(kept.has_value() && gone.has_value());
  const auto before_delete = open_history_and_list_sessions("chat", 50);
  ASSERT_EQ(before_delete.size(), 2u);
  Counter older = 0;
  update([&](Frame& f) {
    choose_capability_page(f, CapabilityTab::Chat);
    older = f.state().workspace.chat_history_generation;
    delete_stored_conversation(f, *gone);
  });
  // The delete, in the ordered lane, reads the list again once it is done.
  ASSERT_TRUE(wait_until([&] { return state().workspace.chat_history_generation > older; }));
  ASSERT_TRUE(testing::wait_for_background_work(window->frame()));
  ASSERT_EQ(state().workspace.chat_history.size(), 1u);
  update([&](Frame& f) { apply_history_list(f, Conversation::Chat, older, before_delete); });
  ASSERT_EQ(state().workspace.chat_history.size(), 1u) << "the older read came last and brought the session back";
  EXPECT_EQ(state().workspace.chat_history.front().id, *kept);
  settle();
  EXPECT_EQ(shown<QPushButton>(QStringLiteral("convo-history"))->text(), QStringLiteral("历史 (1)"));

  // Each conversation's list has its own reads.
  update([&](Frame& f) {
    apply_history_list(f, Conversation::Code, f.state().workspace.code_history_generation, before_delete);
  });
  EXPECT_EQ(state().workspace.code_history.size(), 2u);
}

// Turns end one after another while the ordered lane is held (a slow
// preference save before them), so no turn's write has answered when the
// next ends, a stopped one among them: all the finished ones are one stored
// session, and the stopped one is not in it.
TEST_F(DesktopCapabilityPage, QuickTurnsWhileTheLaneIsHeldLandInOneSession) {
  ardvex::testing::TempHome home;
  update([](Frame& f) { choose_capability_page(f, CapabilityTab::Chat); });
  std::promise<void> release;
  const std::shared_future<void> gate = release.get_future().share();
  window->frame().work().start_in_order([gate] { gate.wait(); });
  struct Turn {
    const char* user;
    const char* reply;
    bool stopped;
  };
  const Turn turns[] = {{"one", "first", false}, {"two", "second", true}, {"three", "third", false}};
  for (const Turn& turn : turns) {
    update([&](Frame& f) {
      ConversationFields c = conversation_fields(f.state().workspace, Conversation::Chat);
      c.messages.push_back({ChatRole::User, turn.user});
      c.messages.push_back({ChatRole::Assistant, turn.reply});
      c.busy = true;
      if (turn.stopped) {
        stop_reply(f);
        return;
      }
      ReplyRun run{.conversation = Conversation::Chat,
                   .generation = c.generation,
                   .model = "m",
                   .user_text = turn.user,
                   .full_text = turn.reply};
      finish_reply(f, run);
    });
  }
  release.set_value();
  ASSERT_TRUE(wait_until([&] { return state().workspace.chat_history.size() == 1; }));
  ASSERT_TRUE(testing::wait_for_background_work(window->frame()));
  const auto sessions = open_history_and_list_sessions("chat", 50);
  ASSERT_EQ(sessions.size(), 1u) << "one conversation, one session";
  EXPECT_EQ(state().workspace.chat_session.id(), sessions.front().id);
  const auto stored = open_history_and_get_session(sessions.front().id);
  ASSERT_TRUE(stored.has_value());
  const std::vector<ChatMessage> messages = messages_from_history_session(*stored);
  std::vector<ChatMessage> finished;
  for (const Turn& turn : turns) {
    if (turn.stopped) continue;
    finished.push_back({ChatRole::User, turn.user});
    finished.push_back({ChatRole::Assistant, turn.reply});
  }
  ASSERT_EQ(messages.size(), finished.size());
  for (std::size_t i = 0; i < finished.size(); ++i) EXPECT_EQ(messages[i].content, finished[i].content);

  // New chat starts a session of its own while the old one's last write
  // still waits, and that write goes into the old one.
  std::promise<void> again;
  const std::shared_future<void> held = again.get_future().share();
  window->frame().work().start_in_order([held] { held.wait(); });
  update([](Frame& f) {
    const auto finish = [&f](const char* user) {
      ConversationFields c = conversation_fields(f.state().workspace, Conversation::Chat);
      c.messages = {{ChatRole::User, user}, {ChatRole::Assistant, "new"}};
      c.busy = true;
      ReplyRun run{.conversation = Conversation::Chat,
                   .generation = c.generation,
                   .model = "m",
                   .user_text = user,
                   .full_text = "new"};
      finish_reply(f, run);
    };
    finish("before");
    start_new_conversation(f);
    finish("after");
  });
  again.set_value();
  ASSERT_TRUE(wait_until([&] { return open_history_and_list_sessions("chat", 50).size() == 2; }));
  ASSERT_TRUE(testing::wait_for_background_work(window->frame()));
  EXPECT_EQ(messages_from_history_session(*open_history_and_get_session(sessions.front().id)).size(),
            finished.size() + 2);
  EXPECT_NE(state().workspace.chat_session.id(), sessions.front().id);
}

// A reply the user stopped keeps its text under a mark; one the engine cut
// keeps what it had written, says why and offers to ask again, which sends
// the same question in its place.
TEST_F(DesktopCapabilityPage, StoppedAndCutRepliesKeepTheirTextUnderAMark) {
  ardvex::testing::TempHome home;
  update([](Frame& f) {
    f.state().library.models = {{.id = "chat-1", .family = "Qwen", .category = "chat"}};
    f.state().library.installed_model_ids = {"chat-1"};
    f.state().settings.model_overrides["chat"] = "chat-1";
    choose_capability_page(f, CapabilityTab::Chat);
  });
  // Stopped by the user.
  update([](Frame& f) {
    ConversationFields c = conversation_fields(f.state().workspace, Conversation::Chat);
    c.messages = {{ChatRole::User, "question"}, {ChatRole::Assistant, "half an"}};
    c.busy = true;
    stop_reply(f);
  });
  ASSERT_EQ(state().workspace.chat_messages.back().end, ReplyEnd::Stopped);
  EXPECT_EQ(state().workspace.chat_messages.back().content, "half an");
  auto* mark = shown<QLabel>(QStringLiteral("chat-msg-end-1"));
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->text(), QStringLiteral("已停止生成"));
  EXPECT_EQ(shown(QStringLiteral("chat-msg-retry-1")), nullptr) << "a stopped reply is asked again by the user";
  ASSERT_TRUE(testing::wait_for_background_work(window->frame()));
  EXPECT_TRUE(open_history_and_list_sessions("chat", 10).empty()) << "a stopped reply is not recorded";
  EXPECT_FALSE(state().workspace.chat_session.id().has_value());

  // Cut by the engine after some text: the text stays, marked with why.
  update([](Frame& f) {
    ConversationFields c = conversation_fields(f.state().workspace, Conversation::Chat);
    c.messages = {{ChatRole::User, "question"}};
    c.busy = true;
    ReplyRun run{.conversation = Conversation::Chat, .generation = c.generation, .model = "chat-1", .user_text = "question"};
    apply_reply_event(f, run, ChatStreamDelta{"The answer "});
    apply_reply_event(f, run, ChatStreamDelta{"begins"});
    apply_reply_event(f, run, ChatStreamError{std::string(translate_ui_key("serve.err.interrupted"))});
    finish_reply(f, run);
  });
  const std::vector<ChatMessage>& messages = state().workspace.chat_messages;
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].content, "The answer begins");
  EXPECT_EQ(messages[1].end, ReplyEnd::Cut);
  mark = shown<QLabel>(QStringLiteral("chat-msg-end-1"));
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->text(), QStringLiteral("⚠ 响应中断，请重试"));
  ASSERT_NE(shown(QStringLiteral("chat-msg-retry-1")), nullptr);

  // A failure before any text is still the failure line.
  update([](Frame& f) {
    ConversationFields c = conversation_fields(f.state().workspace, Conversation::Chat);
    c.messages = {{ChatRole::User, "question"}};
    ReplyRun run{.conversation = Conversation::Chat, .generation = c.generation, .model = "chat-1", .user_text = "question"};
    apply_reply_event(f, run, ChatStreamError{"no engine"});
  });
  EXPECT_EQ(state().workspace.chat_messages.back().content, "⚠ no engine");
  EXPECT_EQ(state().workspace.chat_messages.back().end, ReplyEnd::Whole);

  // Retry asks the cut reply's question again in its place.
  update([](Frame& f) {
    ConversationFields c = conversation_fields(f.state().workspace, Conversation::Chat);
    c.messages = {{ChatRole::User, "first"}, {ChatRole::Assistant, "one"},
                  {ChatRole::User, "question"}, {ChatRole::Assistant, "The answer begins", ReplyEnd::Cut, "cut"}};
    c.busy = false;
  });
  click(QStringLiteral("chat-msg-retry-3"));
  // No engine runs here: the new attempt ends in a failure line of its own.
  ASSERT_TRUE(wait_until([&] { return !state().workspace.chat_busy; }));
  ASSERT_TRUE(testing::wait_for_background_work(window->frame()));
  const std::vector<ChatMessage>& after = state().workspace.chat_messages;
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[2].role, ChatRole::User);
  EXPECT_EQ(after[2].content, "question") << "asked again in place of the cut reply";
  EXPECT_TRUE(after[3].content.starts_with("⚠ ")) << after[3].content;
}

// A reply ends while every query thread is busy with a slow call, and the
// user clears the chat before its history write ran, or after it ran but
// before its answer came back: either way the cleared chat stays gone.
TEST_F(DesktopCapabilityPage, ClearIsNotUndoneByALateHistoryWrite) {
  ardvex::testing::TempHome home;
  // The end of a chat reply of the current generation.
  const auto finish_turn = [](Frame& f, std::string user, std::string reply) {
    ReplyRun run{.conversation = Conversation::Chat,
                 .generation = conversation_fields(f.state().workspace, Conversation::Chat).generation,
                 .model = "m",
                 .user_text = std::move(user),
                 .full_text = std::move(reply)};
    finish_reply(f, run);
  };
  update([](Frame& f) { choose_capability_page(f, CapabilityTab::Chat); });
  for (const bool written_before_clear : {false, true}) {
    std::promise<void> release;
    const std::shared_future<void> gate = release.get_future().share();
    BackgroundWork& work = window->frame().work();
    for (std::size_t i = 0; i < kQueryWorkers; ++i) work.start_query([gate] { gate.wait(); });
    if (!written_before_clear) work.start_in_order([gate] { gate.wait(); });
    update([&](Frame& f) {
      ConversationFields c = conversation_fields(f.state().workspace, Conversation::Chat);
      c.messages = {{ChatRole::User, "question"}, {ChatRole::Assistant, "answer"}};
      c.busy = true;
      finish_turn(f, "question", "answer");
    });
    // The write ran; its answer waits in the event queue.
    if (written_before_clear) window->frame().wait_for_ordered_work();
    click(QStringLiteral("convo-clear"));
    release.set_value();
    ASSERT_TRUE(testing::wait_for_background_work(window->frame()));
    ASSERT_TRUE(testing::wait_for_background_work(window->frame())) << "the answers' own follow-ups";
    settle();
    EXPECT_TRUE(open_history_and_list_sessions("chat", 50).empty()) << written_before_clear;
    EXPECT_TRUE(state().workspace.chat_history.empty()) << written_before_clear;
    EXPECT_EQ(shown<QPushButton>(QStringLiteral("convo-history"))->text(), QStringLiteral("历史 (0)"));
  }

  // A turn after the Clear is written as usual.
  update([&](Frame& f) { finish_turn(f, "again", "reply"); });
  ASSERT_TRUE(wait_until([&] { return state().workspace.chat_history.size() == 1; }));
  EXPECT_TRUE(state().workspace.chat_session.id().has_value());
}

}  // namespace
}  // namespace ardvex::desktop
