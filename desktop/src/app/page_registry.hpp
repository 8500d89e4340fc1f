// Which view shows which page. A page registers itself in its own source
// file: its kind, its root's id ("page-<kind>"), how to build it, the reads
// that start when it is entered, and its screenshot rows. Nothing else
// needs to change to add a page (besides its PageKind).
//
//   const RegisterPage kModelsPage{{PageKind::Models, "page-models", build_models_page, refresh_models}};
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop_page.hpp"

class QWidget;

namespace ardvex::desktop {

class UpdateFrame;
class Frame;
class MainWindow;
class PageView;

struct PageRegistration {
  PageKind kind;
  std::string_view id;  // the root's objectName, unique per page
  PageView* (*create)(UpdateFrame& frame);
  // The page's own background reads, started on every switch to it.
  void (*on_enter)(Frame& frame) = nullptr;
};

struct RegisterPage {
  explicit RegisterPage(const PageRegistration& page);
};

// The registration of `kind`, or null when no page registered it.
const PageRegistration* find_page(PageKind kind);
std::vector<PageRegistration> registered_pages();

// A screenshot row: one page in one state, rendered by scripts/screenshots
// in every theme and language as "<theme>-<lang>-<name>.png".
struct ScreenshotShot {
  std::string name;
  DesktopPage page;
  // Brings the state to what the shot shows (inside an update).
  std::function<void(Frame&)> state = nullptr;
  // After the render: hover or focus a control, by its id.
  std::string hover_id;
  std::string focus_id;
  // The window's size for the shot; empty for its opening size.
  int width = 0;
  int height = 0;
  // What to grab instead of the window (a menu outside it, say); it
  // belongs to the window.
  std::function<QWidget*(MainWindow&)> subject = nullptr;
  // A window of its own to picture instead of the main window (a system
  // dialog), built over the shot's window; the shot deletes it.
  std::function<QWidget*(QWidget* window)> dialog = nullptr;
};

struct RegisterShots {
  explicit RegisterShots(std::vector<ScreenshotShot> shots);
};

std::vector<ScreenshotShot> registered_shots();

// The account the screenshot rows show when signed in.
void sign_in_for_shot(Frame& frame, std::string email);
// A shot's state: signed in with the usual account.
void signed_in_shot(Frame& frame);

}  // namespace ardvex::desktop
