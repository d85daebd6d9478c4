// Mouse input through the child-window tree, driven by XTEST on the real display: hit testing
// by stacking order, capture, Windows-style double clicks, hover, the move drag, and the
// regions left to a browser child.
#include <string>
#include <vector>

#include "gtk_test_support.h"

namespace {

using gtk_test::wait_until;
using namespace platform;

struct Seen {
  std::string who;
  MouseEvent event;
};

struct Log {
  std::vector<Seen> events;
  std::vector<std::string> hovers;
  std::vector<Seen> of(MouseAction action) const {
    std::vector<Seen> out;
    for (const Seen& s : events)
      if (s.event.action == action) out.push_back(s);
    return out;
  }
};

struct Child : ChildListener {
  Child(std::string n, Log& l) : name(std::move(n)), log(l) {}
  Disposition mouse(const MouseEvent& e) override {
    log.events.push_back({name, e});
    return Disposition::Pass;
  }
  void hover_changed(bool inside) override { log.hovers.push_back(name + (inside ? "+" : "-")); }
  std::string name;
  Log& log;
};

struct Background : WindowListener {
  explicit Background(Log& l) : log(l) {}
  Disposition mouse(const MouseEvent& e) override {
    log.events.push_back({"window", e});
    if (drag_on_press && e.action == MouseAction::Press) begin_move_drag(handle);
    return Disposition::Pass;
  }
  Log& log;
  Handle handle = kNoHandle;
  bool drag_on_press = false;
};

constexpr int kX = 100;
constexpr int kY = 100;

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY();
    WindowSpec params;
    params.title = "input";
    params.outer = {kX, kY, 300, 200};
    window_ = create_window(params, background_);
    background_.handle = window_;
    // Created first, so on top of the second where they overlap.
    top_ = create_child(window_, child_rect({10, 10, 100, 100}), top_listener_);
    below_ = create_child(window_, child_rect({50, 50, 100, 100}), below_listener_);
    ASSERT_TRUE(gtk_test::show_and_wait(window_, "input"));
    ASSERT_TRUE(wait_until([&] { return window_rect(window_) == params.outer; }));
    gtk_test::pointer_to(kX + 290, kY + 190);
    wait_until([&] { return !log_.events.empty(); }, 1000);
    log_ = {};
  }
  void TearDown() override {
    if (window_ != kNoHandle) destroy_window(window_);
  }
  static ChildSpec child_rect(Rect r) {
    ChildSpec s;
    s.rect = r;
    return s;
  }
  // A press and release at a client point; waits for both to arrive somewhere.
  void click(int x, int y, unsigned b = 1) {
    gtk_test::pointer_to(kX + x, kY + y);
    std::size_t before = log_.of(MouseAction::Release).size();
    gtk_test::button(b, true);
    gtk_test::button(b, false);
    ASSERT_TRUE(wait_until([&] { return log_.of(MouseAction::Release).size() > before; }));
  }
  Log log_;
  Background background_{log_};
  Child top_listener_{"top", log_};
  Child below_listener_{"below", log_};
  Handle window_ = kNoHandle;
  Handle top_ = kNoHandle;
  Handle below_ = kNoHandle;
};

TEST_F(InputTest, PressGoesToTheTopmostVisibleChildWithItsClientPoint) {
  struct Case {
    int x, y;
    const char* who;
    Point position;
  } cases[] = {{60, 60, "top", {50, 50}},         // the overlap: the first-created child
               {120, 120, "below", {70, 70}},     // only the second
               {250, 150, "window", {250, 150}},  // no child
               {10, 10, "top", {0, 0}},           // a child's first pixel
               {110, 60, "below", {60, 10}}};     // just right of the top child
  for (const Case& c : cases) {
    log_ = {};
    click(c.x, c.y);
    auto presses = log_.of(MouseAction::Press);
    ASSERT_EQ(presses.size(), 1u) << c.x << "," << c.y;
    EXPECT_EQ(presses[0].who, c.who) << c.x << "," << c.y;
    EXPECT_EQ(presses[0].event.position, c.position) << c.x << "," << c.y;
    EXPECT_EQ(presses[0].event.screen, (Point{kX + c.x, kY + c.y}));
    EXPECT_EQ(presses[0].event.button, MouseButton::Left);
  }
  // Hidden, the top child takes nothing; shown again, it does.
  show_window(top_, ShowCommand::Hide);
  log_ = {};
  click(60, 60);
  EXPECT_EQ(log_.of(MouseAction::Press).at(0).who, "below");
  show_window(top_, ShowCommand::Show);
  log_ = {};
  click(60, 60, 3);
  EXPECT_EQ(log_.of(MouseAction::Press).at(0).who, "top");
  EXPECT_EQ(log_.of(MouseAction::Press).at(0).event.button, MouseButton::Right);
}

TEST_F(InputTest, PressedChildKeepsTheCaptureUntilTheRelease) {
  gtk_test::pointer_to(kX + 20, kY + 20);
  gtk_test::button(1, true);
  ASSERT_TRUE(wait_until([&] { return !log_.of(MouseAction::Press).empty(); }));
  gtk_test::pointer_to(kX + 250, kY + 150);
  ASSERT_TRUE(wait_until([&] {
    auto moves = log_.of(MouseAction::Move);
    return !moves.empty() && moves.back().event.position == Point{240, 140};
  }));
  gtk_test::button(1, false);
  ASSERT_TRUE(wait_until([&] { return !log_.of(MouseAction::Release).empty(); }));
  for (const Seen& s : log_.events) EXPECT_EQ(s.who, "top") << static_cast<int>(s.event.action);
  EXPECT_EQ(log_.of(MouseAction::Release)[0].event.position, (Point{240, 140}));
  // Released, the moves go to what lies under the pointer again.
  log_ = {};
  gtk_test::pointer_to(kX + 251, kY + 151);
  ASSERT_TRUE(wait_until([&] { return !log_.of(MouseAction::Move).empty(); }));
  EXPECT_EQ(log_.of(MouseAction::Move).back().who, "window");
}

TEST_F(InputTest, SecondPressOnTheSameTargetIsADoubleClickAndTheThirdAPress) {
  click(20, 20);
  click(21, 21);
  click(21, 21);
  std::vector<MouseAction> actions;
  for (const Seen& s : log_.events)
    if (s.event.action != MouseAction::Move) actions.push_back(s.event.action);
  EXPECT_EQ(actions, (std::vector<MouseAction>{MouseAction::Press, MouseAction::Release,
                                               MouseAction::DoubleClick, MouseAction::Release,
                                               MouseAction::Press, MouseAction::Release}));
  // Quick presses on two different targets are two presses (the last press was on "top").
  log_ = {};
  click(250, 150);
  click(120, 120);
  auto second = log_.of(MouseAction::Press);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].who, "window");
  EXPECT_EQ(second[1].who, "below");
  EXPECT_TRUE(log_.of(MouseAction::DoubleClick).empty());
  // The same target but another button: no double click either.
  log_ = {};
  click(125, 125, 3);
  click(125, 125, 1);
  EXPECT_EQ(log_.of(MouseAction::Press).size(), 2u);
  EXPECT_TRUE(log_.of(MouseAction::DoubleClick).empty());

  // A press on another window in between, as on the system's one record of the last press.
  Log other_log;
  Background other{other_log};
  WindowSpec params;
  params.title = "other";
  params.outer = {kX + 400, kY, 100, 100};
  const Handle other_window = create_window(params, other);
  ASSERT_TRUE(gtk_test::show_and_wait(other_window, "other"));
  log_ = {};
  click(20, 20);
  gtk_test::pointer_to(kX + 450, kY + 50);
  gtk_test::button(1, true);
  gtk_test::button(1, false);
  EXPECT_TRUE(wait_until([&] { return !other_log.of(MouseAction::Release).empty(); }));
  click(20, 20);
  EXPECT_EQ(log_.of(MouseAction::Press).size(), 2u);
  EXPECT_TRUE(log_.of(MouseAction::DoubleClick).empty());
  destroy_window(other_window);
}

TEST_F(InputTest, ModifiersComeWithTheEvent) {
  Display* dpy = gtk_test::xdisplay();
  KeyCode ctrl = XKeysymToKeycode(dpy, XK_Control_L);
  XTestFakeKeyEvent(dpy, ctrl, True, CurrentTime);
  click(200, 150);
  XTestFakeKeyEvent(dpy, ctrl, False, CurrentTime);
  XFlush(dpy);
  EXPECT_EQ(log_.of(MouseAction::Press).at(0).event.modifiers, kModCtrl);
}

TEST_F(InputTest, HoverFollowsThePointerAcrossChildrenAndOutOfTheWindow) {
  gtk_test::pointer_to(kX + 20, kY + 20);
  ASSERT_TRUE(wait_until([&] { return log_.hovers.size() == 1; }));
  gtk_test::pointer_to(kX + 120, kY + 120);
  ASSERT_TRUE(wait_until([&] { return log_.hovers.size() == 3; }));
  gtk_test::pointer_to(kX + 500, kY + 400);  // out of the window
  ASSERT_TRUE(wait_until([&] { return log_.hovers.size() == 4; }));
  EXPECT_EQ(log_.hovers, (std::vector<std::string>{"top+", "top-", "below+", "below-"}));
}

TEST_F(InputTest, HandCursorShowsOverItsChildOnly) {
  set_cursor(below_, platform::Cursor::Hand);
  GtkWidget* window = GTK_WIDGET(gtk_test::gtk_window_titled("input"));
  // The drawing area: the overlay's window-owning child that is not the GtkFixed.
  GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(window));
  GdkWindow* area = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
  for (GList* l = children; l != nullptr; l = l->next)
    if (GTK_IS_DRAWING_AREA(l->data)) area = gtk_widget_get_window(GTK_WIDGET(l->data));
  g_list_free(children);
  ASSERT_NE(area, nullptr);
  gtk_test::pointer_to(kX + 120, kY + 120);
  ASSERT_TRUE(wait_until([&] { return gdk_window_get_cursor(area) != nullptr; }));
  gtk_test::pointer_to(kX + 20, kY + 20);
  ASSERT_TRUE(wait_until([&] { return gdk_window_get_cursor(area) == nullptr; }));
}

TEST_F(InputTest, MoveDragFromAPressMovesTheWindowAndSwallowsTheRelease) {
  background_.drag_on_press = true;
  gtk_test::pointer_to(kX + 250, kY + 150);
  gtk_test::button(1, true);
  ASSERT_TRUE(wait_until([&] { return !log_.of(MouseAction::Press).empty(); }));
  // Motion in steps, as a hand would give it.
  for (int i = 1; i <= 10; ++i) {
    gtk_test::pointer_to(kX + 250 + 4 * i, kY + 150 + 3 * i);
    gtk_test::holds_for([] { return true; }, 20);
  }
  gtk_test::button(1, false);
  ASSERT_TRUE(wait_until([&] {
    return window_rect(window_) == Rect{kX + 40, kY + 30, 300, 200};
  })) << window_rect(window_).x
      << "," << window_rect(window_).y;
  background_.drag_on_press = false;
  EXPECT_TRUE(log_.of(MouseAction::Release).empty());
  // The capture is gone: a later click lands where the pointer is.
  log_ = {};
  gtk_test::pointer_to(kX + 40 + 20, kY + 30 + 20);
  gtk_test::button(1, true);
  gtk_test::button(1, false);
  ASSERT_TRUE(wait_until([&] { return !log_.of(MouseAction::Release).empty(); }));
  EXPECT_EQ(log_.of(MouseAction::Release)[0].who, "top");
}

TEST_F(InputTest, UncoveredBrowserAreaTakesNoMouseButACoveringChildDoes) {
  Log browser_log;
  Child browser_listener{"browser", browser_log};
  ChildSpec params;
  params.kind = ChildKind::Browser;
  params.rect = {150, 0, 150, 200};
  create_child(window_, params, browser_listener);
  // The "below" child (50..150 wide) does not reach it; one stacked above it does.
  set_window_rect(below_, {140, 20, 40, 40});  // created before the browser: above it
  ASSERT_TRUE(wait_until([&] {
    GtkWindow* w = gtk_test::gtk_window_titled("input");
    return w != nullptr && gtk_widget_get_mapped(GTK_WIDGET(w));
  }));
  click(160, 30);  // over the covering child
  EXPECT_EQ(log_.of(MouseAction::Press).back().who, "below");
  log_ = {};
  gtk_test::pointer_to(kX + 250, kY + 150);  // the page
  gtk_test::button(1, true);
  gtk_test::button(1, false);
  EXPECT_TRUE(gtk_test::holds_for([&] { return log_.of(MouseAction::Press).empty(); }, 500));
  EXPECT_TRUE(browser_log.events.empty());
}

}  // namespace
