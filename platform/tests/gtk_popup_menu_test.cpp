// The pop-up menu on the real display, driven by XTEST from a GLib timeout while the menu's own
// loop runs: where it appears, choosing with either button, the opening button's release, the
// ways to dismiss it, and the screen's edges.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gtk_test_support.h"
#include "platform/popup_menu.h"

namespace {

using gtk_test::wait_until;
using namespace platform;

const std::vector<MenuEntry> kEntries = {
    {"_Open channel", 101}, {"Save && close", 102}, {"退出", 103}};

// The open menu's GtkMenu, when the server shows its window.
GtkWidget* shown_menu() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (child == nullptr || !GTK_IS_MENU(child) || !gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
      continue;
    }
    XWindowAttributes attrs;
    if (XGetWindowAttributes(gtk_test::xdisplay(), gtk_test::xid_of(GTK_WINDOW(l->data)), &attrs) &&
        attrs.map_state == IsViewable) {
      found = child;
    }
  }
  g_list_free(all);
  return found;
}

// The menu window's rectangle on the screen, as the X server has it.
Rect screen_rect(GtkWidget* menu) {
  Display* d = gtk_test::xdisplay();
  Window xid = gtk_test::xid_of(GTK_WINDOW(gtk_widget_get_toplevel(menu)));
  XWindowAttributes attrs;
  XGetWindowAttributes(d, xid, &attrs);
  int x = 0;
  int y = 0;
  Window child;
  XTranslateCoordinates(d, xid, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return {x, y, attrs.width, attrs.height};
}

GtkWidget* entry(GtkWidget* menu, int index) {
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  auto* item = static_cast<GtkWidget*>(g_list_nth_data(items, index));
  g_list_free(items);
  return item;
}

Point centre_of(GtkWidget* menu, int index) {
  GtkWidget* item = entry(menu, index);
  int x = 0;
  int y = 0;
  gtk_widget_translate_coordinates(item, gtk_widget_get_toplevel(menu),
                                   gtk_widget_get_allocated_width(item) / 2,
                                   gtk_widget_get_allocated_height(item) / 2, &x, &y);
  Rect r = screen_rect(menu);
  return {r.x + x, r.y + y};
}

bool selected(GtkWidget* menu, int index) {
  return gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu)) == entry(menu, index);
}

// Runs steps from a timeout while the menu is tracked. A step is called with the milliseconds
// since it began and returns true once done; one that takes too long fails and pops the menu
// down, so a broken menu fails the test instead of hanging it.
class Driver {
 public:
  using Step = std::function<bool(int elapsed_ms)>;
  explicit Driver(std::vector<Step> steps) : steps_(std::move(steps)) {
    started_ = g_get_monotonic_time();
    source_ = g_timeout_add(10, tick, this);
  }
  ~Driver() {
    if (source_ != 0) g_source_remove(source_);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  bool done() const { return next_ == steps_.size(); }
  const std::string& failure() const { return failure_; }
  void fail(const std::string& why) {
    if (failure_.empty()) failure_ = why;
  }

 private:
  static gboolean tick(gpointer data) {
    auto* d = static_cast<Driver*>(data);
    int elapsed = static_cast<int>((g_get_monotonic_time() - d->started_) / 1000);
    if (!d->failure_.empty() || elapsed > 3000) {
      d->fail("step " + std::to_string(d->next_) + " did not finish");
      if (GtkWidget* menu = shown_menu()) gtk_menu_popdown(GTK_MENU(menu));
      d->source_ = 0;
      return G_SOURCE_REMOVE;
    }
    if (d->steps_[d->next_](elapsed)) {
      d->started_ = g_get_monotonic_time();
      if (++d->next_ == d->steps_.size()) {
        d->source_ = 0;
        return G_SOURCE_REMOVE;
      }
    }
    return G_SOURCE_CONTINUE;
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  gint64 started_ = 0;
  guint source_ = 0;
  std::string failure_;
};

// Opens the menu from a right press on its background, as the program's windows do.
struct Owner : WindowListener {
  Disposition mouse(const MouseEvent& e) override {
    if (e.action != MouseAction::Press || e.button != MouseButton::Right) return Disposition::Pass;
    opened_at = e.screen;
    result = track_popup_menu(handle, kEntries, e.screen);
    returned = true;
    return Disposition::Consume;
  }
  Handle handle = kNoHandle;
  Point opened_at;
  int result = -1;
  bool returned = false;
};

constexpr Rect kOwnerRect = {100, 100, 300, 200};

class PopupMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY();
    WindowSpec params;
    params.title = "popup-owner";
    params.outer = kOwnerRect;
    owner_.handle = create_window(params, owner_);
    ASSERT_TRUE(gtk_test::show_and_wait(owner_.handle, "popup-owner"));
    ASSERT_TRUE(wait_until([&] { return window_rect(owner_.handle) == kOwnerRect; }));
  }
  void TearDown() override {
    if (!gtk_test::have_display()) return;
    if (owner_.handle != kNoHandle) destroy_window(owner_.handle);
    // No button may stay held for the next test.
    gtk_test::button(3, false);
    gtk_test::button(1, false);
  }

  // Waits for the menu and checks that its top-left corner lies at the point.
  Driver::Step appears_at(Point at) {
    return [at](int) {
      GtkWidget* menu = shown_menu();
      if (menu == nullptr) return false;
      Rect r = screen_rect(menu);
      EXPECT_EQ(r.x, at.x);
      EXPECT_EQ(r.y, at.y);
      return true;
    };
  }
  static Driver::Step point_at_entry(int index) {
    return [index](int) {
      GtkWidget* menu = shown_menu();
      if (menu == nullptr) return false;
      Point p = centre_of(menu, index);
      gtk_test::pointer_to(p.x, p.y);
      return true;
    };
  }
  static Driver::Step until_selected(int index) {
    return [index](int) {
      GtkWidget* menu = shown_menu();
      return menu != nullptr && selected(menu, index);
    };
  }
  static Driver::Step act(std::function<void()> f) {
    return [f = std::move(f)](int) {
      f();
      return true;
    };
  }

  // Right-presses the owner at the point; the menu runs inside the press handler.
  int open_with_right_press(Point at, Driver& driver) {
    gtk_test::pointer_to(at.x, at.y);
    gtk_test::button(3, true);
    EXPECT_TRUE(wait_until([&] { return owner_.returned; }, 10000));
    EXPECT_EQ(owner_.opened_at, at);
    EXPECT_TRUE(driver.done()) << driver.failure();
    return owner_.result;
  }

  Owner owner_;
};

TEST_F(PopupMenuTest, LeftClickOnTheSecondEntryChoosesItFromAPlainCall) {
  const Point at{180, 160};
  gtk_test::pointer_to(at.x + 100, at.y + 150);
  bool captions_as_given = false;
  Driver driver({appears_at(at), act([&] {
                   // Neither "_" nor "&" is a mnemonic.
                   GtkWidget* label = gtk_bin_get_child(GTK_BIN(entry(shown_menu(), 0)));
                   captions_as_given =
                       std::string(gtk_label_get_text(GTK_LABEL(label))) == "_Open channel";
                 }),
                 point_at_entry(1), until_selected(1), act([] {
                   gtk_test::button(1, true);
                   gtk_test::button(1, false);
                 })});
  EXPECT_EQ(track_popup_menu(owner_.handle, kEntries, at), 102);
  EXPECT_TRUE(driver.done()) << driver.failure();
  EXPECT_TRUE(captions_as_given);
  EXPECT_EQ(shown_menu(), nullptr) << "the menu is gone when the call returns";
}

TEST_F(PopupMenuTest, RightPressMoveReleaseOntoAnEntryChoosesIt) {
  const Point at{150, 150};
  Driver driver({appears_at(at), point_at_entry(2), until_selected(2),
                 act([] { gtk_test::button(3, false); })});
  EXPECT_EQ(open_with_right_press(at, driver), 103);
}

TEST_F(PopupMenuTest, OpeningReleaseBesideTheMenuKeepsItThenARightClickChooses) {
  const Point at{150, 150};
  // Held past GTK's half-second allowance for a quick release, and watched as long again after.
  bool closed_early = false;
  auto stays_open = [&](int elapsed) {
    closed_early |= shown_menu() == nullptr;
    return elapsed >= 700;
  };
  Driver driver({appears_at(at), act([&] { gtk_test::pointer_to(at.x - 3, at.y - 3); }), stays_open,
                 act([] { gtk_test::button(3, false); }), stays_open, point_at_entry(0),
                 until_selected(0), act([] {
                   gtk_test::button(3, true);
                   gtk_test::button(3, false);
                 })});
  EXPECT_EQ(open_with_right_press(at, driver), 101);
  EXPECT_FALSE(closed_early);
}

TEST_F(PopupMenuTest, EscAndAClickOutsideDismiss) {
  const Point at{180, 160};
  struct Case {
    const char* name;
    std::function<void()> dismiss;
  } cases[] = {
      {"Esc", [] { gtk_test::key(XK_Escape); }},
      {"click outside",
       [] {
         gtk_test::pointer_to(20, 20);
         gtk_test::button(1, true);
         gtk_test::button(1, false);
       }},
  };
  for (const Case& c : cases) {
    gtk_test::pointer_to(at.x + 100, at.y + 150);
    Driver driver({appears_at(at), point_at_entry(1), until_selected(1),
                   [](int elapsed) { return elapsed >= 600; }, act(c.dismiss)});
    EXPECT_EQ(track_popup_menu(owner_.handle, kEntries, at), 0) << c.name;
    EXPECT_TRUE(driver.done()) << c.name << ": " << driver.failure();
    EXPECT_EQ(shown_menu(), nullptr) << c.name;
  }
}

TEST_F(PopupMenuTest, NearTheBottomRightCornerTheMenuStaysOnTheScreen) {
  const int width = primary_screen_size().width;
  const int height = primary_screen_size().height;
  const Point at{width - 5, height - 5};
  gtk_test::pointer_to(width / 2, height / 2);
  Rect seen;
  Driver driver({[&](int) {
                   GtkWidget* menu = shown_menu();
                   if (menu != nullptr) seen = screen_rect(menu);
                   return menu != nullptr;
                 },
                 act([] { gtk_test::key(XK_Escape); })});
  EXPECT_EQ(track_popup_menu(owner_.handle, kEntries, at), 0);
  ASSERT_TRUE(driver.done()) << driver.failure();
  EXPECT_GE(seen.x, 0);
  EXPECT_GE(seen.y, 0);
  EXPECT_LE(seen.x + seen.width, width);
  EXPECT_LE(seen.y + seen.height, height);
  // Flipped, not pushed away: it still ends at the point.
  EXPECT_NEAR(seen.x + seen.width, at.x + 1, 1);
  EXPECT_NEAR(seen.y + seen.height, at.y + 1, 1);
}

TEST_F(PopupMenuTest, NoMenuWithoutALiveOwnerOrEntries) {
  WindowSpec params;
  params.title = "gone";
  params.outer = {0, 0, 50, 50};
  WindowListener gone_listener;
  Handle gone = create_window(params, gone_listener);
  destroy_window(gone);
  ChildListener child_listener;
  Handle child = create_child(owner_.handle, ChildSpec{}, child_listener);
  struct Case {
    const char* name;
    Handle owner;
    std::vector<MenuEntry> entries;
  } cases[] = {{"no handle", kNoHandle, kEntries},
               {"destroyed window", gone, kEntries},
               {"child window", child, kEntries},
               {"no entries", owner_.handle, {}}};
  for (const Case& c : cases) {
    // A menu that did appear would hold the call until this dismisses it.
    Driver driver(
        {[](int) { return shown_menu() != nullptr; }, act([] { gtk_test::key(XK_Escape); })});
    EXPECT_EQ(track_popup_menu(c.owner, c.entries, {150, 150}), 0) << c.name;
    EXPECT_FALSE(driver.done()) << c.name << ": a menu was shown";
  }
}

}  // namespace
