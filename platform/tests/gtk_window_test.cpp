// Top-level windows of the GTK backend on the real display: geometry with and without a frame,
// handles, state events, the close request, layered alpha, the window region, the face colour.
#include <set>
#include <string>

#include "gtk_test_support.h"
#include "platform/browser.h"
#include "platform/dialogs.h"

namespace {

using gtk_test::wait_until;
using namespace platform;

// Counts the events a window raises. Windows built by make() share one such listener, so the tests
// compare against counts taken just before an action or start from a fresh fixture.
struct RecordingWindow : WindowListener {
  int moves = 0;
  int sizes = 0;
  int closes = 0;
  int destroys = 0;
  void moved() override { ++moves; }
  void resized() override { ++sizes; }
  void close_requested() override { ++closes; }
  void destroyed() override { ++destroys; }
};

// The client window's rectangle as the X server has it, in root coordinates.
Rect server_client_rect(Window xid) {
  // The attributes give a position relative to the parent, which may be the window manager's
  // frame. Translating the window's own (0, 0) to the root gives the screen position; width and
  // height come from the attributes as they are.
  Display* dpy = gtk_test::xdisplay();
  XWindowAttributes attrs;
  XGetWindowAttributes(dpy, xid, &attrs);
  int x = 0;
  int y = 0;
  Window child;
  XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  return {x, y, attrs.width, attrs.height};
}

// Reads one item of a CARDINAL property straight from the server. At most four items are fetched,
// so the index must be 0 to 3. The fallback comes back when the property is absent, has another
// type or is too short, which lets callers pass -1 to tell a missing value from a stored 0.
long cardinal_property(Window xid, const char* name, int index, long fallback) {
  Display* dpy = gtk_test::xdisplay();
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long value = fallback;
  // A missing property still returns Success, with a count of zero, so the count check is what
  // leads to the fallback.
  if (XGetWindowProperty(dpy, xid, XInternAtom(dpy, name, False), 0, 4, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && static_cast<int>(count) > index) {
    // Where long has 64 bits, the mask removes any sign extension, so 0x80808080 compares as a
    // positive number.
    value = reinterpret_cast<long*>(data)[index] & 0xFFFFFFFFL;  // 32-bit items in longs
  }
  if (data) XFree(data);
  return value;
}

// Windows go into created_ and are destroyed in TearDown, so they also go away when an ASSERT ends
// a test early. That happens before listener_ is destructed, so a window's last events still find
// it alive.
class WindowTest : public ::testing::Test {
 protected:
  // A skip inside SetUp keeps the test body from running; TearDown still runs, with nothing in
  // created_.
  void SetUp() override { REQUIRE_DISPLAY(); }
  void TearDown() override {
    // Some handles may already be gone by now, such as an owner and its owned window; destroying a
    // stale handle does nothing.
    for (Handle h : created_) destroy_window(h);
  }
  Handle make(const char* title, Frame frame, Rect outer) {
    WindowSpec params;
    params.title = title;
    params.frame = frame;
    params.outer = outer;
    params.background = rgb(20, 40, 60);
    Handle h = create_window(params, listener_);
    created_.push_back(h);
    return h;
  }
  RecordingWindow listener_;
  std::vector<Handle> created_;
};

TEST_F(WindowTest, BorderlessOuterIsClientAndLandsWhereAsked) {
  const Rect outer{100, 120, 400, 300};
  Handle h = make("geom-none", Frame::None, outer);
  EXPECT_EQ(window_rect(h), outer) << "hidden: the rect it will get";
  ASSERT_TRUE(gtk_test::show_and_wait(h, "geom-none"));
  Window xid = gtk_test::xid_of(gtk_test::gtk_window_titled("geom-none"));
  ASSERT_TRUE(wait_until([&] { return server_client_rect(xid) == outer; }))
      << "server has " << server_client_rect(xid).x << "," << server_client_rect(xid).y;
  EXPECT_EQ(window_rect(h), outer);
  EXPECT_EQ(client_size(h), (Size{400, 300}));
  // Pumps events for 200 ms so that a late move or size event is caught as well, not just one
  // raised while showing.
  EXPECT_TRUE(gtk_test::holds_for([&] { return listener_.moves + listener_.sizes == 0; }, 200))
      << "appearing where it was created is no move";

  // A move and a resize: the server follows and each raises its own event once.
  int moves = listener_.moves;
  // Counts are taken before each change because the checks concern the events that this change
  // adds.
  int sizes = listener_.sizes;
  const Rect moved{150, 90, 400, 300};
  set_window_rect(h, moved);
  // The server's geometry and the listener's event can arrive at different times, so the wait
  // needs both before the counts are compared.
  ASSERT_TRUE(
      wait_until([&] { return server_client_rect(xid) == moved && listener_.moves > moves; }));
  EXPECT_EQ(listener_.sizes, sizes) << "a pure move is no resize";
  const Rect bigger{150, 90, 420, 310};
  set_window_rect(h, bigger);
  ASSERT_TRUE(
      wait_until([&] { return server_client_rect(xid) == bigger && listener_.sizes > sizes; }));
  EXPECT_EQ(window_rect(h), bigger);
  EXPECT_EQ(client_size(h), (Size{420, 310}));
}

TEST_F(WindowTest, FixedFrameOuterIncludesTheWindowManagersFrame) {
  if (!gtk_test::have_window_manager()) GTEST_SKIP() << "needs a window manager";
  const Rect outer{200, 150, 300, 200};
  Handle h = make("geom-fixed", Frame::Fixed, outer);
  Size client = client_size(h);
  EXPECT_LT(client.width, outer.width) << "the frame extents were known before mapping";
  EXPECT_LT(client.height, outer.height);
  ASSERT_TRUE(gtk_test::show_and_wait(h, "geom-fixed"));
  Window xid = gtk_test::xid_of(gtk_test::gtk_window_titled("geom-fixed"));
  // The property lists left, right, top and bottom, so index 2 is the title bar's side. It may be
  // missing at first, which reads as -1 and keeps the wait going.
  ASSERT_TRUE(wait_until([&] { return cardinal_property(xid, "_NET_FRAME_EXTENTS", 2, -1) > 0; }));
  long left = cardinal_property(xid, "_NET_FRAME_EXTENTS", 0, 0);
  long right = cardinal_property(xid, "_NET_FRAME_EXTENTS", 1, 0);
  long top = cardinal_property(xid, "_NET_FRAME_EXTENTS", 2, 0);
  long bottom = cardinal_property(xid, "_NET_FRAME_EXTENTS", 3, 0);
  // The outer rectangle less the frame. With extents 2, 2, 24 and 2, the outer {200, 150, 300,
  // 200} would leave a client area of {202, 174, 296, 174}.
  const Rect expected_client{static_cast<int>(outer.x + left), static_cast<int>(outer.y + top),
                             static_cast<int>(outer.width - left - right),
                             static_cast<int>(outer.height - top - bottom)};
  ASSERT_TRUE(wait_until([&] { return server_client_rect(xid) == expected_client; }))
      << "server client " << server_client_rect(xid).x << "," << server_client_rect(xid).y << " "
      << server_client_rect(xid).width << "x" << server_client_rect(xid).height;
  EXPECT_EQ(window_rect(h), outer);
  EXPECT_EQ(client_size(h), (Size{expected_client.width, expected_client.height}));
  EXPECT_FALSE(gtk_window_get_resizable(gtk_test::gtk_window_titled("geom-fixed")));
}

TEST_F(WindowTest, TopmostSkipTaskbarAndOwnerReachTheWindowManager) {
  Handle owner = make("owner", Frame::None, {0, 0, 100, 100});
  // Built by hand because make() has no way to pass an owner, topmost or skip_taskbar; the handle
  // is added to created_ so that TearDown covers it too.
  WindowSpec params;
  params.title = "owned";
  params.outer = {20, 20, 60, 60};
  params.topmost = true;
  params.skip_taskbar = true;
  params.owner = owner;
  Handle owned = create_window(params, listener_);
  created_.push_back(owned);
  ASSERT_TRUE(gtk_test::show_and_wait(owner, "owner"));
  ASSERT_TRUE(gtk_test::show_and_wait(owned, "owned"));
  Display* dpy = gtk_test::xdisplay();
  Window owned_xid = gtk_test::xid_of(gtk_test::gtk_window_titled("owned"));
  Window owner_xid = gtk_test::xid_of(gtk_test::gtk_window_titled("owner"));
  Window transient = 0;
  XGetTransientForHint(dpy, owned_xid, &transient);
  EXPECT_EQ(transient, owner_xid);
  // Returns the names of the window's current state atoms, or an empty set when the property is
  // not there. It asks the server on each call, so it can be polled.
  auto states = [&] {
    std::set<std::string> out;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, owned_xid, XInternAtom(dpy, "_NET_WM_STATE", False), 0, 64, False,
                           XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      // Xlib hands 32-bit items over as an array of longs, the size of an Atom, so the buffer can
      // be read as atoms directly.
      auto* atoms = reinterpret_cast<Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        char* name = XGetAtomName(dpy, atoms[i]);
        out.insert(name);
        XFree(name);
      }
    }
    if (data) XFree(data);
    return out;
  };
  // Setting skip_taskbar alone has to produce both SKIP_TASKBAR and SKIP_PAGER.
  ASSERT_TRUE(wait_until([&] {
    auto s = states();
    return s.count("_NET_WM_STATE_ABOVE") && s.count("_NET_WM_STATE_SKIP_TASKBAR") &&
           s.count("_NET_WM_STATE_SKIP_PAGER");
  }));
  // The owner's end takes the owned window with it, as on Windows.
  destroy_window(owner);
  EXPECT_FALSE(is_window(owned));
}

TEST_F(WindowTest, StaleHandlesAreHarmlessAndNeverReused) {
  // A listener of its own keeps the destroy count apart from the windows made later in this test,
  // which report to listener_.
  RecordingWindow gone;
  WindowSpec params;
  params.title = "stale";
  params.outer = {10, 10, 50, 50};
  Handle h = create_window(params, gone);
  ChildListener child_listener;
  ChildSpec child_params;
  child_params.rect = {0, 0, 10, 10};
  Handle child = create_child(h, child_params, child_listener);
  ASSERT_TRUE(is_window(h));
  ASSERT_TRUE(is_window(child));
  destroy_window(h);
  EXPECT_EQ(gone.destroys, 1);
  std::set<Handle> seen{h, child};
  // The child went with its parent, so both handles are stale. Calls that change something must do
  // nothing, and queries must give neutral values: a stale handle has alpha -1, whereas a live
  // window that is not layered has 255.
  for (Handle stale : {h, child}) {
    EXPECT_FALSE(is_window(stale));
    show_window(stale, ShowCommand::Show);
    set_window_rect(stale, {1, 2, 3, 4});
    invalidate(stale);
    set_ex_style(stale, kExStyleLayered);
    EXPECT_EQ(window_rect(stale), Rect{});
    EXPECT_EQ(client_size(stale), Size{});
    EXPECT_FALSE(is_visible(stale));
    EXPECT_FALSE(set_layered_alpha(stale, 10));
    EXPECT_EQ(layered_alpha(stale), -1);
    EXPECT_EQ(ex_style(stale), 0u);
    EXPECT_EQ(browser(stale), nullptr);
  }
  // A destroyed parent cannot take a child, so creation gives no handle.
  EXPECT_EQ(create_child(h, {}, child_listener), kNoHandle);
  destroy_window(h);
  EXPECT_EQ(gone.destroys, 1) << "a second destroy does nothing";
  for (Handle t : top_level_windows()) EXPECT_NE(t, h);
  // The twenty windows stay alive until TearDown, so insert() checks each new handle against the
  // two stale ones and against all the earlier new ones.
  for (int i = 0; i < 20; ++i) {
    Handle again = make("fresh", Frame::None, {0, 0, 20, 20});
    EXPECT_TRUE(seen.insert(again).second) << "handle reused";
  }
}

// The checks ask for more events than before and not for an exact number, as one state change may
// raise several.
TEST_F(WindowTest, MinimiseAndRestoreRaiseMoveAndSize) {
  if (!gtk_test::have_window_manager()) GTEST_SKIP() << "needs a window manager";
  Handle h = make("iconify", Frame::None, {50, 50, 200, 100});
  ASSERT_TRUE(gtk_test::show_and_wait(h, "iconify"));
  int moves = listener_.moves;
  int sizes = listener_.sizes;
  show_window(h, ShowCommand::Minimise);
  ASSERT_TRUE(wait_until([&] { return is_minimised(h); }));
  EXPECT_GT(listener_.moves, moves);
  EXPECT_GT(listener_.sizes, sizes);
  // Fresh counts, so that restoring has to raise events of its own and cannot pass on those from
  // minimising.
  moves = listener_.moves;
  sizes = listener_.sizes;
  show_window(h, ShowCommand::Restore);
  ASSERT_TRUE(wait_until([&] { return !is_minimised(h); }));
  EXPECT_GT(listener_.moves, moves);
  EXPECT_GT(listener_.sizes, sizes);
  EXPECT_TRUE(is_visible(h));
}

TEST_F(WindowTest, CloseRequestIsReportedAndTheWindowStays) {
  Handle h = make("closing", Frame::Fixed, {300, 300, 200, 150});
  ASSERT_TRUE(gtk_test::show_and_wait(h, "closing"));
  Window xid = gtk_test::xid_of(gtk_test::gtk_window_titled("closing"));
  Display* dpy = gtk_test::xdisplay();
  // This is the message a window manager sends when the user closes a window: WM_PROTOCOLS
  // carrying WM_DELETE_WINDOW and a timestamp. Sending it by hand means the test needs no window
  // manager.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = xid;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // which is this process.
  XSendEvent(dpy, xid, False, NoEventMask, &e);
  XFlush(dpy);
  // The backend only reports the request. Whether the window ends is left to the listener, which
  // here merely counts, so the window must still exist and be visible.
  ASSERT_TRUE(wait_until([&] { return listener_.closes == 1; }));
  EXPECT_TRUE(is_window(h));
  EXPECT_TRUE(is_visible(h));
  EXPECT_EQ(listener_.destroys, 0);
}

TEST_F(WindowTest, LayeredAlphaNeedsTheLayeredStyleAndSetsTheOpacityProperty) {
  Handle h = make("alpha", Frame::None, {10, 10, 100, 100});
  ASSERT_TRUE(gtk_test::show_and_wait(h, "alpha"));
  Window xid = gtk_test::xid_of(gtk_test::gtk_window_titled("alpha"));
  EXPECT_FALSE(set_layered_alpha(h, 100)) << "not layered";
  EXPECT_EQ(layered_alpha(h), 255);
  set_ex_style(h, kExStyleLayered);
  EXPECT_EQ(ex_style(h), kExStyleLayered);
  ASSERT_TRUE(set_layered_alpha(h, 128));
  EXPECT_EQ(layered_alpha(h), 128);
  // The 8-bit alpha is widened to 32 bits by repeating its byte, so 128, which is 0x80, becomes
  // 0x80808080 and 255 would become 0xFFFFFFFF.
  ASSERT_TRUE(wait_until([&] {
    return cardinal_property(xid, "_NET_WM_WINDOW_OPACITY", 0, -1) == 0x80808080L;
  })) << std::hex
      << cardinal_property(xid, "_NET_WM_WINDOW_OPACITY", 0, -1);
  // Alpha 0 must be stored as a real 0. The fallback of -1 keeps it distinct from a property that
  // was removed, which is the state expected after the style is cleared.
  ASSERT_TRUE(set_layered_alpha(h, 0));
  ASSERT_TRUE(
      wait_until([&] { return cardinal_property(xid, "_NET_WM_WINDOW_OPACITY", 0, -1) == 0; }));
  // No longer layered: opaque again, the property gone.
  set_ex_style(h, 0);
  EXPECT_EQ(layered_alpha(h), 255);
  ASSERT_TRUE(
      wait_until([&] { return cardinal_property(xid, "_NET_WM_WINDOW_OPACITY", 0, -1) == -1; }));
}

TEST_F(WindowTest, RoundRegionCutsTheCornersOnly) {
  Handle h = make("round", Frame::None, {400, 100, 200, 100});
  ASSERT_TRUE(gtk_test::show_and_wait(h, "round"));
  Window xid = gtk_test::xid_of(gtk_test::gtk_window_titled("round"));
  // The server keeps the shape as a list of rectangles, and a point is inside when one of them
  // holds it. Right and bottom edges are exclusive, so column 199 is the last of a 200-pixel
  // window.
  auto inside = [&](int x, int y) {
    int n = 0;
    int order = 0;
    XRectangle* rects = XShapeGetRectangles(gtk_test::xdisplay(), xid, ShapeBounding, &n, &order);
    bool hit = false;
    for (int i = 0; i < n; ++i) {
      const XRectangle& r = rects[i];
      if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) hit = true;
    }
    if (rects) XFree(rects);
    return hit;
  };
  set_round_region(h, 40);
  // The lambda that describes the shape runs only if the wait fails, and it lists at most five
  // rectangles to keep the message short.
  ASSERT_TRUE(wait_until([&] { return !inside(0, 0); })) << [&] {
    int n = 0, order = 0;
    XRectangle* r = XShapeGetRectangles(gtk_test::xdisplay(), xid, ShapeBounding, &n, &order);
    std::string s = std::to_string(n) + " rects";
    for (int i = 0; i < n && i < 5; ++i)
      s += " [" + std::to_string(r[i].x) + "," + std::to_string(r[i].y) + " " +
           std::to_string(r[i].width) + "x" + std::to_string(r[i].height) + "]";
    if (r) XFree(r);
    return s;
  }();
  // The 40 is the diameter of the corner, so its radius is 20. Point (4, 4) is about 22.6 from the
  // centre (20, 20) and is cut off, while (190, 90) is about 14.1 from (180, 80) and stays. With a
  // radius of 40 that last point would be cut off too.
  struct Case {
    int x, y;
    bool in;
  } cases[] = {{0, 0, false},   {199, 0, false}, {0, 99, false}, {199, 99, false},
               {4, 4, false},   {100, 0, true},  {0, 50, true},  {199, 50, true},
               {100, 99, true}, {100, 50, true}, {20, 20, true}, {190, 90, true}};
  for (const Case& c : cases) EXPECT_EQ(inside(c.x, c.y), c.in) << c.x << "," << c.y;
  // A size of 0 takes the rounding away, so opposite corners belong to the window again.
  set_round_region(h, 0);
  ASSERT_TRUE(wait_until([&] { return inside(0, 0) && inside(199, 99); }));
}

// The colour is asked for before, during and after the provider's time on the screen, so a value
// cached at the first call would fail here.
TEST_F(WindowTest, ButtonFaceFollowsAProviderAddedLater) {
  Handle h = make("face", Frame::None, {0, 0, 50, 50});
  ASSERT_TRUE(gtk_test::show_and_wait(h, "face"));
  EXPECT_EQ(system_button_face(), rgb(240, 240, 240));
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, "@define-color tv_button_face rgb(10,20,30);", -1,
                                  nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  EXPECT_EQ(system_button_face(), rgb(10, 20, 30));
  // The provider applies to the whole screen and would otherwise still colour the tests that
  // follow in this process.
  gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(),
                                               GTK_STYLE_PROVIDER(provider));
  // Drops the reference from gtk_css_provider_new; the screen held one of its own only while the
  // provider was added.
  g_object_unref(provider);
  EXPECT_EQ(system_button_face(), rgb(240, 240, 240));
}

TEST_F(WindowTest, DisabledWindowIsInsensitive) {
  // The window is never shown: enabling and disabling must work on a hidden one, and the GTK
  // widget's sensitivity has to follow the handle's state.
  Handle h = make("disabled", Frame::None, {0, 0, 50, 50});
  EXPECT_TRUE(is_enabled(h));
  set_enabled(h, false);
  EXPECT_FALSE(is_enabled(h));
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(gtk_test::gtk_window_titled("disabled"))));
  set_enabled(h, true);
  EXPECT_TRUE(is_enabled(h));
}

}  // namespace

namespace {

// In a process of its own, so that the toolkit has never seen a display.
TEST(NoDisplayTest, MessageBoxGivesZeroAndWindowsGiveNoHandle) {
  // The threadsafe style starts the test binary again for the child process instead of only
  // forking, so no open display connection is carried over from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both display variables are cleared so that GTK cannot turn to Wayland instead. The child exits
  // with 0 only if all three calls give their no-display results, and its error output must also
  // contain the given message.
  EXPECT_EXIT(
      {
        g_unsetenv("DISPLAY");
        g_unsetenv("WAYLAND_DISPLAY");
        platform::WindowListener listener;
        bool ok = platform::message_box("text", "caption", platform::kMbOk) == 0 &&
                  platform::create_window({}, listener) == platform::kNoHandle &&
                  platform::system_button_face() == platform::rgb(240, 240, 240);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "cannot open the X display");
}

}  // namespace
