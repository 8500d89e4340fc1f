// What the file dialogs offer: the kinds of file each one picks as its
// first filter (all files stay one choice away, for a file named oddly),
// and window titles taken from the controls that open them.
#pragma once

#include <QString>
#include <string_view>

namespace ardvex::desktop {

enum class PickedFileKind { Audio, Image, GgufModel, FinetuneData, Subtitles };

// "Audio files (*.wav *.WAV …);;All files (*)" in the UI language.
QString file_dialog_filter(PickedFileKind kind);

// The text of `key` without the glyph a button shows before it ("＋ "), as
// a window title.
QString dialog_title(std::string_view key);

}  // namespace ardvex::desktop
