// The test an OCR table block must pass before it is shown as HTML: only
// <table>, <tr> and <td> (with numeric rowspan and colspan) may occur, so
// nothing the engine returns can load a picture, follow a link or style
// the page. A block that fails is shown as plain text.
#pragma once

#include <string_view>

namespace ardvex::desktop {

bool is_simple_html_table(std::string_view html);

}  // namespace ardvex::desktop
