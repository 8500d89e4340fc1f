#include "views/capability/transcript_blocks.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "serve/subtitle.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/ui_text.hpp"
#include "views/capability/transcript_text.hpp"

namespace ardvex::desktop {
namespace {

QString transcript_block_rules() {
  return QStringLiteral(
             "*[ui=\"transcript-label\"] { font-size: %1px; font-weight: 700; color: %2; }\n"
             "*[ui=\"transcript-time\"] { font-size: %1px; color: %3; }\n"
             "*[ui=\"transcript-paragraph\"] { font-size: %4px; color: %5; }\n")
      .arg(QString::number(kRemPx * 3 / 4), css(role::accent), css(role::group_label))
      .arg(kTextSm)
      .arg(css(role::ink));
}
const RegisterStyleFragment kTranscriptBlockStyle{StyleRank::Page, "transcript-blocks",
                                                  transcript_block_rules};

QLabel* transcript_label(const QString& text, const char* look) {
  auto* label = new QLabel(text);
  set_style_property(label, "ui", QString::fromLatin1(look));
  return label;
}

// The text under a block's label, one selectable label per paragraph.
QWidget* paragraph_body(const std::string& text) {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kRemPx / 2);
  for (const std::string& paragraph : split_transcript_paragraphs(text)) {
    QLabel* label = transcript_label(to_qstring(paragraph), "transcript-paragraph");
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(label);
  }
  return body;
}

QWidget* block(QWidget* header, const std::string& text) {
  auto* outer = new QWidget;
  auto* column = new QVBoxLayout(outer);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kRemPx / 4);
  column->addWidget(header);
  column->addWidget(paragraph_body(text));
  return outer;
}

}  // namespace

QWidget* speaker_segment_block(const TranscriptSegment& segment) {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kRemPx / 2);
  row->addWidget(transcript_label(to_qstring(speaker_display_label(segment.speaker)), "transcript-label"));
  row->addWidget(transcript_label(to_qstring(format_segment_time(segment.start)), "transcript-time"));
  row->addStretch(1);
  return block(header, segment.text);
}

QWidget* plain_segment_block(const TranscriptLine& line) {
  return block(transcript_label(to_qstring(format_segment_time(line.start)), "transcript-label"), line.shown_text());
}

TranscriptBlockList::TranscriptBlockList(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("asr-transcript"));
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(kRemPx * 3 / 4);
}

void TranscriptBlockList::render(std::uint64_t generation, std::span<const TranscriptLine> lines,
                                 std::span<const TranscriptSegment> speakers) {
  const bool by_speaker = !speakers.empty();
  const std::size_t count = by_speaker ? speakers.size() : lines.size();
  const auto shown = std::tuple(generation, by_speaker, count, UI_LANG_ENGLISH.load());
  if (built_ && shown == shown_) return;
  // Lines only grow during a run: keep the blocks already there.
  const auto& [old_generation, old_by_speaker, old_count, old_english] = shown_;
  const bool appends = built_ && old_generation == generation && old_by_speaker == by_speaker &&
                       old_english == UI_LANG_ENGLISH.load() && old_count < count;
  if (!appends) {
    while (QLayoutItem* item = column_->takeAt(0)) {
      if (QWidget* w = item->widget()) {
        w->hide();
        w->deleteLater();
      }
      delete item;
    }
  }
  for (std::size_t i = appends ? old_count : 0; i < count; ++i)
    column_->addWidget(by_speaker ? speaker_segment_block(speakers[i]) : plain_segment_block(lines[i]));
  shown_ = shown;
  built_ = true;
}

}  // namespace ardvex::desktop
