// An OCR run of the ocr tab: the user picks one file; a picture goes to the
// engine's OCR route and its text and tables come back as blocks and
// markdown, any other file is refused with a message. While the request
// runs a ticker redraws the tab once a second for the elapsed time.
#pragma once

#include <chrono>

#include "app/update_frame.hpp"

namespace ardvex::desktop {

inline constexpr std::chrono::seconds kOcrTickInterval{1};

// The choose-image action: opens the model gate when no OCR model is
// usable, else marks the run busy and asks for the file.
void start_ocr(Frame& frame);

}  // namespace ardvex::desktop
