// Screenshot rows of the capability workspace: the translate tab empty,
// while it streams and finished, its model gate with a download the check
// stopped, the search tab's gate following its download, a long
// conversation with code and reasoning, replies stopped and cut, the chat
// and code tabs' gates
// after a first message, and the chat tab with the engine stopped.
#include <QApplication>
#include <QKeyEvent>

#include "app/page_registry.hpp"
#include "app/update_frame.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {

namespace {

void translate_models(Frame& frame) {
  signed_in_shot(frame);
  ModelEntryView entry{.id = "hy-mt-1.8b", .family = "Hunyuan-MT", .category = "translate", .params = "1.8B"};
  entry.translation = CatalogTranslationView{
      "把下面的文本翻译成<target_language>，不要额外解释。\n\n<source_text>",
      {{"zh", "中文", "Chinese"}, {"en", "英语", "English"}, {"ja", "日语", "Japanese"}, {"fr", "法语", "French"}}};
  frame.state().library.models = {entry};
  frame.state().library.installed_model_ids = {"hy-mt-1.8b"};
}

constexpr const char* kSource =
    "Local models keep your words on this machine. Nothing is uploaded, and the engine keeps working "
    "without a network connection.\n\nLong texts are translated piece by piece, so the first lines "
    "appear while the rest is still being read.";

void translate_running(Frame& frame) {
  translate_models(frame);
  WorkspaceState& w = frame.state().workspace;
  w.translate_input = kSource;
  w.translate_into_chinese = true;
  w.translating = true;
  w.translate_output = "本地模型会把你的文字留在这台电脑上。不会上传任何内容，";
}

void translate_done(Frame& frame) {
  translate_models(frame);
  WorkspaceState& w = frame.state().workspace;
  w.translate_input = kSource;
  w.translate_into_chinese = true;
  w.translate_output =
      "本地模型会把你的文字留在这台电脑上。不会上传任何内容，没有网络时引擎也照常工作。\n\n"
      "长文本会分段翻译，所以其余部分还在读取时，前几行就已经出现了。";
  w.translate_timings = ResponseTimings{41.5, 350, 38.2, 4100, 0};
}

void translate_gate_blocked(Frame& frame) {
  translate_models(frame);
  LibraryState& library = frame.state().library;
  library.installed_model_ids.clear();
  library.model_gate_capability = CapabilityKind::Translate;
  library.download_blocked = TextPair{"hy-mt-1.8b", UI_LANG_ENGLISH.load()
                                                        ? "Needs about 6 GB of memory; this machine has 4 GB free."
                                                        : "需要约 6 GB 内存，本机可用 4 GB。"};
}

// The Search tab's gate while its model downloads.
void search_gate_downloading(Frame& frame) {
  signed_in_shot(frame);
  LibraryState& library = frame.state().library;
  library.models = {{.id = "bge-m3", .family = "BGE-M3", .category = "embed", .params = "568M"}};
  library.model_gate_capability = CapabilityKind::Embed;
  library.downloading_model_id = "bge-m3";
  library.download_progress = TextPair{"37", "12.4"};
}

// A press on a tab whose catalog lists no model: the gate says where to
// get one.
void ocr_gate_none(Frame& frame) {
  signed_in_shot(frame);
  frame.state().library.models.clear();
  frame.state().library.model_gate_capability = CapabilityKind::Ocr;
}

void chat_long(Frame& frame) {
  signed_in_shot(frame);
  frame.state().library.models = {{.id = "qwen3-1.7b", .family = "Qwen3", .category = "chat", .params = "1.7B"}};
  frame.state().library.installed_model_ids = {"qwen3-1.7b"};
  WorkspaceState& w = frame.state().workspace;
  const bool en = UI_LANG_ENGLISH.load();
  w.chat_messages = {
      {ChatRole::User, en ? "How do I read a file line by line in Python?" : "Python 里怎么逐行读取文件？"},
      {ChatRole::Assistant,
       std::string("<think>The user wants a simple loop.\nMention the with-statement so the file closes.</think>") +
           (en ? "Open the file with `with`, then loop over it:\n\n"
               : "用 `with` 打开文件，然后直接遍历：\n\n") +
           "```python\nwith open(\"notes.txt\", encoding=\"utf-8\") as f:\n    for line in f:\n"
           "        print(line.rstrip())\n```\n\n" +
           (en ? "The file is closed when the block ends." : "代码块结束时文件会自动关闭。")},
      {ChatRole::User, en ? "And the area of a circle?" : "圆的面积公式呢？"},
      {ChatRole::Assistant, std::string(en ? "**Area** of a circle of radius r:\n\n$$ A = \\pi r^2 $$"
                                            : "半径为 r 的圆，**面积**为：\n\n$$ A = \\pi r^2 $$")},
  };
  w.expanded_reasoning = {"chat-think-1"};
  w.chat_timings = ResponseTimings{52.3, 280, 47.0, 2600, 0};
  w.chat_history = {{.id = 3, .kind = "chat", .title = "Python 逐行读取文件"}};
}

// A reply the user stopped, then one the engine cut, with its retry.
void chat_cut(Frame& frame) {
  signed_in_shot(frame);
  frame.state().library.models = {{.id = "qwen3-1.7b", .family = "Qwen3", .category = "chat", .params = "1.7B"}};
  frame.state().library.installed_model_ids = {"qwen3-1.7b"};
  const bool en = UI_LANG_ENGLISH.load();
  frame.state().workspace.chat_messages = {
      {ChatRole::User, en ? "Name three rivers in Europe." : "说出欧洲的三条河。"},
      {ChatRole::Assistant, en ? "The Danube, the Rhine and" : "多瑙河、莱茵河和", ReplyEnd::Stopped},
      {ChatRole::User, en ? "And in Asia?" : "亚洲的呢？"},
      {ChatRole::Assistant, en ? "The Yangtze, the Mekong" : "长江、湄公河", ReplyEnd::Cut,
       std::string(translate_ui_key("serve.err.interrupted"))},
  };
}

// A long chat opened from the history, standing at its end: the last
// reply was stopped, the one before reasoned first.
void chat_history_long(Frame& frame) {
  signed_in_shot(frame);
  frame.state().library.models = {
      {.id = "qwen3-1.7b", .family = "Qwen3", .category = "chat", .params = "1.7B"}};
  frame.state().library.installed_model_ids = {"qwen3-1.7b"};
  const bool en = UI_LANG_ENGLISH.load();
  WorkspaceState& w = frame.state().workspace;
  w.chat_messages.clear();
  for (int turn = 1; turn <= 1000; ++turn) {
    const std::string n = std::to_string(turn);
    w.chat_messages.push_back({ChatRole::User, en ? "Step " + n + ": what should the loader check next?"
                                                  : "第 " + n + " 步：加载器接下来该检查什么？"});
    std::string reply =
        turn % 3 == 0 ? "<think>Look at what the previous step left.\nName one check.</think>" : "";
    reply +=
        en ? "Check that the file's header names a known format, then read the **index** before any data."
           : "先确认文件头写的是已知格式，再读取**索引**，最后才读数据。";
    w.chat_messages.push_back({ChatRole::Assistant, std::move(reply)});
  }
  w.chat_messages.back().content =
      en ? "Last, compare the sizes the index gives with" : "最后，把索引给出的大小与";
  w.chat_messages.back().end = ReplyEnd::Stopped;
  w.chat_history = {{.id = 7, .kind = "chat", .title = en ? "Loader checks" : "加载器检查"}};
  w.chat_session = SessionCell(7);
  w.conversation_scroll_to_end = true;
}

// The same chat after a click into its last answer and three presses of
// PageUp: the list stands three pages up with what it shows built.
// The screenshot tool makes the shot's window the active one.
QWidget* paged_up_from_the_last_answer(MainWindow&) {
  QWidget* window = QApplication::activeWindow();
  QWidget* text = nullptr;
  for (QWidget* w : window->findChildren<QWidget*>(QStringLiteral("chat-md-1999")))
    if (w->isVisible()) text = w;
  if (!text) return window;
  text->setFocus(Qt::MouseFocusReason);
  for (int press = 0; press < 3; ++press) {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
    QCoreApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : text, &key);
  }
  // The rows come one a turn of the event loop.
  for (int turn = 0; turn < 60; ++turn) QCoreApplication::processEvents();
  return window;
}

// A first "hi" sent on a fresh install: the gate offers the tab's model
// and the text waits in the composer.
void conversation_gate(Frame& frame, CapabilityKind kind, ModelEntryView entry) {
  signed_in_shot(frame);
  frame.state().library.models = {std::move(entry)};
  frame.state().library.model_gate_capability = kind;
  frame.state().workspace.chat_input = "hi";
}

void chat_gate(Frame& frame) {
  conversation_gate(frame, CapabilityKind::Chat,
                    {.id = "qwen3-1.7b", .family = "Qwen3", .category = "chat", .params = "1.7B"});
}

void code_gate(Frame& frame) {
  conversation_gate(frame, CapabilityKind::CodeAgent,
                    {.id = "qwen2.5-coder-1.5b", .family = "Qwen2.5-Coder", .category = "code_agent", .params = "1.5B"});
}

void chat_engine_off(Frame& frame) {
  signed_in_shot(frame);
  frame.state().library.models = {{.id = "qwen3-1.7b", .family = "Qwen3", .category = "chat", .params = "1.7B"}};
  frame.state().library.installed_model_ids = {"qwen3-1.7b"};
  frame.state().engine.status_known = true;
}

// The status read found another program on the port: the notice says so
// before any start.
void chat_port_taken(Frame& frame) {
  chat_engine_off(frame);
  frame.state().engine.engine_port = 11520;
  frame.state().engine.port_taken = 11520;
}

const RegisterShots kCapabilityShots{{
    {.name = "cap-translate-empty", .page = DesktopPage::capability(CapabilityTab::Translate), .state = translate_models},
    {.name = "cap-translate-running",
     .page = DesktopPage::capability(CapabilityTab::Translate),
     .state = translate_running},
    {.name = "cap-translate-done", .page = DesktopPage::capability(CapabilityTab::Translate), .state = translate_done},
    {.name = "cap-translate-gate-blocked",
     .page = DesktopPage::capability(CapabilityTab::Translate),
     .state = translate_gate_blocked},
    {.name = "cap-search-gate-downloading",
     .page = DesktopPage::capability(CapabilityTab::Search),
     .state = search_gate_downloading},
    {.name = "cap-ocr-gate-none", .page = DesktopPage::capability(CapabilityTab::Ocr), .state = ocr_gate_none},
    {.name = "cap-chat-long", .page = DesktopPage::capability(CapabilityTab::Chat), .state = chat_long},
    {.name = "cap-chat-history-long",
     .page = DesktopPage::capability(CapabilityTab::Chat),
     .state = chat_history_long},
    {.name = "cap-chat-history-long-paged-up",
     .page = DesktopPage::capability(CapabilityTab::Chat),
     .state = chat_history_long,
     .subject = paged_up_from_the_last_answer},
    {.name = "cap-chat-cut", .page = DesktopPage::capability(CapabilityTab::Chat), .state = chat_cut},
    {.name = "cap-chat-gate", .page = DesktopPage::capability(CapabilityTab::Chat), .state = chat_gate},
    {.name = "cap-code-gate", .page = DesktopPage::capability(CapabilityTab::Code), .state = code_gate},
    {.name = "cap-chat-engine-off", .page = DesktopPage::capability(CapabilityTab::Chat), .state = chat_engine_off},
    {.name = "cap-chat-port-taken", .page = DesktopPage::capability(CapabilityTab::Chat), .state = chat_port_taken},
}};

}  // namespace

}  // namespace ardvex::desktop
