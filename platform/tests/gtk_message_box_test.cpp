// The message box answered with synthetic keys: Enter takes the default button, Esc means
// Cancel (OK for an OK-only box), and the program's windows are disabled only while it is open.
#include "gtk_test_support.h"
#include "platform/dialogs.h"

namespace {

using namespace platform;

// Presses a key once the box has the focus, from inside its own loop.
struct Answer {
  KeySym key;
  bool windows_were_disabled = false;
  std::vector<Handle> windows;
  bool pressed = false;
};

gboolean answer_when_focused(gpointer data) {
  auto* a = static_cast<Answer*>(data);
  GtkWindow* box = gtk_test::gtk_window_titled("box-caption");
  if (box == nullptr || !gtk_window_is_active(box)) return G_SOURCE_CONTINUE;
  a->windows_were_disabled = true;
  for (Handle h : a->windows) a->windows_were_disabled &= !is_enabled(h);
  gtk_test::key(a->key);
  a->pressed = true;
  return G_SOURCE_REMOVE;
}

TEST(MessageBoxTest, KeysGiveTheButtonIdsAndWindowsAreDisabledMeanwhile) {
  REQUIRE_DISPLAY();
  ASSERT_TRUE(top_level_windows().empty());
  Answer before_any_window{XK_Return, false, {}, false};
  g_timeout_add(20, answer_when_focused, &before_any_window);
  EXPECT_EQ(message_box("no window yet", "box-caption", kMbOkCancel), kIdOk);
  EXPECT_TRUE(before_any_window.pressed);

  WindowListener listener;
  WindowSpec params;
  params.title = "owner-less";
  params.outer = {0, 0, 100, 100};
  Handle enabled_window = create_window(params, listener);
  Handle disabled_window = create_window(params, listener);
  set_enabled(disabled_window, false);
  struct Case {
    unsigned style;
    KeySym key;
    int expected;
  } cases[] = {{kMbOkCancel | kMbIconQuestion, XK_Return, kIdOk},
               {kMbOkCancel | kMbIconQuestion, XK_Escape, kIdCancel},
               {kMbOk | kMbIconStop, XK_Escape, kIdOk},
               {kMbOk, XK_Return, kIdOk}};
  for (const Case& c : cases) {
    Answer answer{c.key, false, {enabled_window, disabled_window}, false};
    guint source = g_timeout_add(20, answer_when_focused, &answer);
    int result = message_box("您确定要退出吗？", "box-caption", c.style);
    if (!answer.pressed) g_source_remove(source);
    EXPECT_TRUE(answer.pressed) << "the box never had the focus";
    EXPECT_EQ(result, c.expected) << "style " << c.style << " key " << c.key;
    EXPECT_TRUE(answer.windows_were_disabled);
    EXPECT_TRUE(is_enabled(enabled_window)) << "restored";
    EXPECT_FALSE(is_enabled(disabled_window)) << "a disabled window stays disabled";
  }
  destroy_window(enabled_window);
  destroy_window(disabled_window);
}

}  // namespace
