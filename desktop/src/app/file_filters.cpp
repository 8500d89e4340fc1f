#include "app/file_filters.hpp"

#include <QStringList>
#include <algorithm>
#include <span>

#include "app/check_helpers.hpp"
#include "ui/qt_text.hpp"

namespace ardvex::desktop {
namespace {

constexpr std::string_view kAudio[] = {"wav", "mp3", "flac", "m4a", "m4b", "aac", "mp4"};
constexpr std::string_view kGguf[] = {"gguf"};
constexpr std::string_view kFinetuneData[] = {"tsv", "csv", "txt", "jsonl", "json"};
constexpr std::string_view kSubtitles[] = {"srt", "vtt"};

struct KindFilter {
  PickedFileKind kind;
  std::string_view name_key;
  std::span<const std::string_view> extensions;
};
constexpr KindFilter kFilters[] = {
    {PickedFileKind::Audio, "app.filter.audio", kAudio},
    {PickedFileKind::Image, "app.filter.image", kImageFileExtensions},
    {PickedFileKind::GgufModel, "app.filter.gguf", kGguf},
    {PickedFileKind::FinetuneData, "app.filter.data", kFinetuneData},
    {PickedFileKind::Subtitles, "app.filter.subtitles", kSubtitles},
};

// Both letter cases: the dialog matches names case-sensitively here.
QString patterns(std::span<const std::string_view> extensions) {
  QStringList out;
  for (const std::string_view extension : extensions) {
    const QString lower = QStringLiteral("*.") + to_qstring(extension);
    out << lower << lower.toUpper();
  }
  return out.join(QLatin1Char(' '));
}

}  // namespace

QString file_dialog_filter(PickedFileKind kind) {
  const KindFilter& filter = *std::ranges::find(kFilters, kind, &KindFilter::kind);
  return tr_key(filter.name_key) + QStringLiteral(" (") + patterns(filter.extensions) + QStringLiteral(");;") +
         tr_key("app.filter.all") + QStringLiteral(" (*)");
}

QString dialog_title(std::string_view key) {
  const QString text = tr_key(key);
  qsizetype start = 0;
  while (start < text.size() && !text[start].isLetterOrNumber()) ++start;
  return text.mid(start);
}

}  // namespace ardvex::desktop
