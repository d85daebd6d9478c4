// user32.dll's window routines on real windows of the platform (needs an X display).
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/event_loop.h"
#include "platform/system.h"
#include "platform/window.h"

namespace {

using GetWindowLong = std::int32_t (*)(platform::Handle, std::int32_t);
using SetWindowLong = std::int32_t (*)(platform::Handle, std::int32_t, std::int32_t);
using SetLayered = std::int32_t (*)(platform::Handle, std::uint32_t, std::int32_t, std::uint32_t);
using GetSystemMetrics = std::int32_t (*)(std::int32_t);
using IsWindow = std::int32_t (*)(platform::Handle);

// The index and the flag bits carry their usual Win32 values: -20 is the extended style, and
// kLayered and kTopmost are bits within it. kAlpha and kColourKey are flags of the layering call
// instead.
constexpr std::int32_t kExStyle = -20;
constexpr std::uint32_t kAlpha = 0x2;
constexpr std::uint32_t kColourKey = 0x1;
constexpr std::int32_t kLayered = 0x80000;
constexpr std::int32_t kTopmost = 0x8;

// Gives each test a new window made through the platform layer, and the routines fetched by name
// from User32.dll. The tests change the window through one side and look at it through the other,
// which shows that both work on the same state.
class User32Test : public ::testing::Test {
 protected:
  // Runs once, ahead of the first window. Without a display nothing is initialised, which is
  // enough because SetUp then skips every test.
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") != nullptr) platform::initialise();
  }
  void SetUp() override {
    // The skip returns from SetUp, but TearDown still runs; window_ is then still kNoHandle, so
    // nothing is destroyed.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (DISPLAY)";
    user32_ = platform::Library::load_by_name("User32.dll");
    ASSERT_TRUE(user32_.loaded());
    get_window_long_ = reinterpret_cast<GetWindowLong>(user32_.symbol("GetWindowLongA"));
    set_window_long_ = reinterpret_cast<SetWindowLong>(user32_.symbol("SetWindowLongA"));
    set_layered_ = reinterpret_cast<SetLayered>(user32_.symbol("SetLayeredWindowAttributes"));
    metrics_ = reinterpret_cast<GetSystemMetrics>(user32_.symbol("GetSystemMetrics"));
    is_window_ = reinterpret_cast<IsWindow>(user32_.symbol("IsWindow"));
    // A missing routine stops the test here, before a window exists and before anything is called
    // through a null pointer.
    ASSERT_TRUE(get_window_long_ && set_window_long_ && set_layered_ && metrics_ && is_window_);

    platform::WindowSpec spec;
    spec.title = "user32 test";
    spec.outer = {10, 10, 200, 100};
    window_ = platform::create_window(spec, listener_);
    ASSERT_NE(window_, platform::kNoHandle);
  }
  // Destroys the window only if it still exists. This runs before the fixture's members go, so
  // listener_ outlives the window it was passed for.
  void TearDown() override {
    if (window_ != platform::kNoHandle && platform::is_window(window_)) {
      platform::destroy_window(window_);
    }
  }

  platform::WindowListener listener_;
  // Held for the whole test because the routine pointers below come from it.
  platform::Library user32_;
  platform::Handle window_ = platform::kNoHandle;
  GetWindowLong get_window_long_ = nullptr;
  SetWindowLong set_window_long_ = nullptr;
  SetLayered set_layered_ = nullptr;
  GetSystemMetrics metrics_ = nullptr;
  IsWindow is_window_ = nullptr;
};

// Each set returns the value it replaces, so the expected results form a chain: initial, then
// initial with kLayered.
TEST_F(User32Test, TheExtendedStyleIsKeptWithTheWindow) {
  EXPECT_EQ(is_window_(window_), 1);
  const std::int32_t initial = get_window_long_(window_, kExStyle);
  EXPECT_EQ(initial & kLayered, 0);
  EXPECT_EQ(set_window_long_(window_, kExStyle, initial | kLayered), initial);
  EXPECT_EQ(get_window_long_(window_, kExStyle), initial | kLayered);
  // The new value replaces the old one whole and is not merged into it: what is left is 0x80008,
  // whatever initial held.
  EXPECT_EQ(set_window_long_(window_, kExStyle, kLayered | kTopmost), initial | kLayered);
  EXPECT_EQ(static_cast<std::int32_t>(platform::ex_style(window_)), kLayered | kTopmost);
  // Other indices are not kept.
  EXPECT_EQ(set_window_long_(window_, -16, 0x1234), 0);
  EXPECT_EQ(get_window_long_(window_, -16), 0);
}

TEST_F(User32Test, AlphaWorksOnLayeredWindowsOnly) {
  EXPECT_EQ(set_layered_(window_, 0, 128, kAlpha), 0) << "not layered yet";
  // Adds the layered bit to the style just read, so the other bits stay. The same call that failed
  // above must now succeed.
  set_window_long_(window_, kExStyle, get_window_long_(window_, kExStyle) | kLayered);
  EXPECT_EQ(set_layered_(window_, 0, 128, kAlpha), 1);
  EXPECT_EQ(platform::layered_alpha(window_), 128);
  // Only the low byte is the alpha, as the routine's byte argument would be.
  EXPECT_EQ(set_layered_(window_, 0, 0x140, kAlpha), 1);
  // 0x140 is 320; its low byte is 0x40, or 64.
  EXPECT_EQ(platform::layered_alpha(window_), 0x40);
  // A colour key alone changes no alpha.
  EXPECT_EQ(set_layered_(window_, 0xFF00FF, 200, kColourKey), 1);
  // The call above returned 1, yet its 200 is not taken over, because the flags hold 0x1 without
  // 0x2.
  EXPECT_EQ(platform::layered_alpha(window_), 0x40);
}

TEST_F(User32Test, AGoneWindowIsNoWindow) {
  const platform::Handle gone = window_;
  platform::destroy_window(window_);
  // Keeps TearDown from touching the destroyed window; the loop uses the copy in gone.
  window_ = platform::kNoHandle;
  // Three handles without a window: one that was valid until now, the null handle, and a number
  // this test never got from create_window.
  for (const platform::Handle h : {gone, platform::kNoHandle, platform::Handle{0xFFFFFFF0u}}) {
    EXPECT_EQ(is_window_(h), 0) << h;
    EXPECT_EQ(get_window_long_(h, kExStyle), 0) << h;
    EXPECT_EQ(set_window_long_(h, kExStyle, kLayered), 0) << h;
    EXPECT_EQ(set_layered_(h, 0, 128, kAlpha), 0) << h;
  }
}

TEST_F(User32Test, ScreenMetricsAreThePrimaryMonitors) {
  const platform::Size screen = platform::primary_screen_size();
  // Unknown indices give 0, so a screen width of 0 would let the next check pass without proving
  // anything.
  EXPECT_GT(screen.width, 0);
  EXPECT_EQ(metrics_(0), screen.width);
  EXPECT_EQ(metrics_(1), screen.height);
  EXPECT_EQ(metrics_(2), 0);
}

}  // namespace
