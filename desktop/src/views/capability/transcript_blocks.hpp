// The result list of the asr tab: one block per speaker segment after a
// diarized run, else one per chunk line; each block a bold label (speaker
// and time, or the time alone) over the text cut into paragraphs. The list
// is rebuilt only when what it shows changed.
#pragma once

#include <QWidget>
#include <cstdint>
#include <span>
#include <tuple>

#include "common/transcript_records.hpp"

class QVBoxLayout;

namespace ardvex::desktop {

QWidget* speaker_segment_block(const TranscriptSegment& segment);
QWidget* plain_segment_block(const TranscriptLine& line);

class TranscriptBlockList : public QWidget {
  Q_OBJECT
 public:
  explicit TranscriptBlockList(QWidget* parent = nullptr);
  // Speaker blocks when `speakers` has entries, else plain ones.
  void render(std::uint64_t generation, std::span<const TranscriptLine> lines,
              std::span<const TranscriptSegment> speakers);

 private:
  QVBoxLayout* column_;
  // What the blocks show: run, kind, count and the UI language.
  std::tuple<std::uint64_t, bool, std::size_t, bool> shown_{0, false, 0, false};
  bool built_ = false;
};

}  // namespace ardvex::desktop
