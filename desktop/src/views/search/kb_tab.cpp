// The capability workspace's search tab: the knowledge-base page, its list
// half above a divider and its search half below.
#include <QVBoxLayout>

#include "app/page_registry.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/ui_text.hpp"
#include "views/capability/capability_tab.hpp"
#include "views/search/kb_list_section.hpp"
#include "views/search/kb_search_section.hpp"
#include "views/search/kb_widgets.hpp"

namespace ardvex::desktop {

namespace {

class KbTab : public CapabilityTabView {
 public:
  explicit KbTab(UpdateFrame& frame)
      : confirm_(new KbConfirmCard(frame)), list_(new KbListSection(frame)), search_(new KbSearchSection(frame)) {
    setObjectName(QStringLiteral("kb-page"));
    auto* column = new QVBoxLayout(this);
    const int pad = static_cast<int>(1.25 * kRemPx);
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(static_cast<int>(1.25 * kRemPx));
    column->addWidget(confirm_);
    column->addWidget(list_);
    column->addWidget(kb_divider());
    column->addWidget(search_);
    column->addStretch(1);
  }

  void render(const Desktop& desktop) override {
    confirm_->render(desktop);
    list_->render(desktop);
    search_->render(desktop);
  }

 private:
  KbConfirmCard* confirm_;
  KbListSection* list_;
  KbSearchSection* search_;
};

CapabilityTabView* build_kb_tab(UpdateFrame& frame) {
  return new KbTab(frame);
}

const RegisterCapabilityTab kKbTab{{CapabilityTab::Search, build_kb_tab}};

void kb_models(Frame& frame) {
  signed_in_shot(frame);
  frame.state().library.models = {
      {.id = "qwen3-embedding-0.6b", .family = "Qwen3-Embedding", .category = "embed", .params = "0.6B"}};
  frame.state().library.installed_model_ids = {"qwen3-embedding-0.6b"};
}

// Two ready bases and a search across both with hits.
void kb_searched(Frame& frame) {
  kb_models(frame);
  KnowledgeBaseState& kb = frame.state().kb;
  kb.kb_list = {{1, "/home/lin/Documents/notes", "ready", 412, "Qwen3-Embedding-0.6B"},
                {2, "/home/lin/Projects/handbook", "ready", 1280, "Qwen3-Embedding-0.6B"}};
  kb.kb_search_scope_initialised = true;
  const bool en = UI_LANG_ENGLISH.load();
  kb.search_input = en ? "local model memory" : "本地模型 内存";
  kb.kb_search_query = kb.search_input;
  kb.kb_search_hits = {
      {1, "/home/lin/Documents/notes/engine-memory.md",
       en ? "The engine unloads an idle model after twenty minutes, so the memory it held returns to the system."
          : "引擎会在模型空闲二十分钟后卸载它，占用的内存随之归还给系统。",
       0.82f, 0.82f, true, true},
      {2, "/home/lin/Projects/handbook/setup/models.txt",
       en ? "Pick a smaller quantisation when the machine has less than sixteen gigabytes of memory."
          : "机器内存不足 16 GB 时，选更小的量化版本。",
       0.64f, 0.64f, true, false},
  };
  kb.kb_search_readout = ResponseTimings{std::nullopt, std::nullopt, 1840.0, 120, 0};
}

// A third base being indexed while the others are ready.
void kb_indexing(Frame& frame) {
  kb_models(frame);
  KnowledgeBaseState& kb = frame.state().kb;
  kb.kb_list = {{1, "/home/lin/Documents/notes", "ready", 412, "Qwen3-Embedding-0.6B"},
                {2, "/home/lin/Projects/handbook", "failed", 0, "Qwen3-Embedding-0.6B"},
                {3, "/home/lin/Downloads/papers", "indexing", 0, "Qwen3-Embedding-0.6B"}};
  kb.kb_indexing = 3;
  kb.kb_indexed_chunks = 96;
  kb.kb_search_scope = 1;
  kb.kb_search_scope_initialised = true;
}

// A base whose removal runs: its buttons wait for it.
void kb_removing(Frame& frame) {
  kb_models(frame);
  KnowledgeBaseState& kb = frame.state().kb;
  kb.kb_list = {{1, "/home/lin/Documents/notes", "ready", 412, "Qwen3-Embedding-0.6B"},
                {2, "/home/lin/Projects/handbook", "ready", 1280, "Qwen3-Embedding-0.6B"}};
  kb.kb_removing = {2};
  kb.kb_search_scope = 1;
  kb.kb_search_scope_initialised = true;
}

// A large first index asks before it starts.
void kb_confirming(Frame& frame) {
  kb_models(frame);
  KnowledgeBaseState& kb = frame.state().kb;
  kb.kb_list = {{4, "/home/lin/Archive", "pending", 0, "Qwen3-Embedding-0.6B"}};
  kb.kb_index_confirm = KbIndexConfirm{4, 18500, 7200, true};
}

const RegisterShots kKbShots{{
    {.name = "cap-search",
     .page = DesktopPage::capability(CapabilityTab::Search),
     .state = kb_searched,
     .hover_id = "kb-hit-0"},
    {.name = "cap-search-indexing", .page = DesktopPage::capability(CapabilityTab::Search), .state = kb_indexing},
    {.name = "cap-search-empty", .page = DesktopPage::capability(CapabilityTab::Search), .state = kb_models},
    {.name = "cap-search-confirm", .page = DesktopPage::capability(CapabilityTab::Search), .state = kb_confirming},
    {.name = "cap-search-removing", .page = DesktopPage::capability(CapabilityTab::Search), .state = kb_removing},
}};

}  // namespace

}  // namespace ardvex::desktop
