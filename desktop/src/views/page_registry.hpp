// Which view shows which page. To add a page, write its PageView and return
// it here for its kind; the root view creates each page on first show.
#pragma once

#include <memory>

#include "app/desktop_page.hpp"
#include "views/page_view.hpp"

namespace ardvex::desktop {

class UpdateFrame;

PageView* create_page_view(PageKind kind, UpdateFrame& frame);

}  // namespace ardvex::desktop
