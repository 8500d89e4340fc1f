// Failures of the audio module. The context is always a finished message for
// the user (Chinese, as the engine reports it); the kind lets callers choose
// a status without reading the text.
#pragma once

#include "ardvex/common/result.hpp"

namespace ardvex::audio {

enum class AudioErrc {
  Io,           // the file or a temporary file could not be read or written
  Empty,        // 0 bytes
  TooLarge,     // the source or its decoded form exceeds a size limit
  TooLong,      // more than the 3-hour sample limit
  BadPath,      // a path that is not UTF-8 or holds a NUL
  Unsupported,  // no decoder recognises the container or codec
  Corrupt,      // the stream breaks off or is damaged
  NoData,       // decoding produced no samples
};

template <class T>
using AudioResult = Result<T, AudioErrc>;
using AudioError = Error<AudioErrc>;

}  // namespace ardvex::audio
