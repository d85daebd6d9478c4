// SkinEngine.dll in a GTK program: what the attached skin does to real windows' styles.
//
// The providers outlive each test (they live on the screen, by design), so every test first
// attaches the skin it needs rather than assuming a fresh screen. Each test opens and closes
// the library itself, so dlopen and dlclose run between all of them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_library.h"
#include "skin_files.h"
#include "skin_format.h"

namespace tavrin::skin {
namespace {

using testing::EngineLibrary;
using testing::ReadSkin;
using Bytes = std::vector<uint8_t>;

// Fixture tests attach a skin through a freshly opened engine, read the resulting colours and
// radii from GTK style contexts, and compare them with the same skin file parsed directly by
// ParseSkin. What links the tests is the default screen: providers stored there under two keys
// outlive the engine object, so glass left on by one test is still there for the next. LookUp
// reads named colours, StyleColour and BorderRadius read resolved properties, and Watch tells when
// a replaced provider has gone. main brings GTK up before the tests run.
struct WidgetDestroyer {
  void operator()(GtkWidget* w) const { gtk_widget_destroy(w); }
};
using Toplevel = std::unique_ptr<GtkWidget, WidgetDestroyer>;

// Drops the reference gtk_style_context_new returned. A context made that way belongs to no widget
// that would free it.
struct StyleContextUnref {
  void operator()(GtkStyleContext* c) const { g_object_unref(c); }
};

// GTK itself holds the reference to a toplevel, so owning one here means calling
// gtk_widget_destroy, not g_object_unref.
Toplevel NewWindow() { return Toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL)); }

// Runs what GTK has ready, with a bound, so shown windows get realised and drawn.
void Pump() {
  // A window that keeps queueing work could leave events pending for good; the count ends the loop
  // then, and FALSE keeps an iteration from blocking.
  for (int i = 0; i < 10000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

// Runs the main loop until `done` holds or `limit_ms` have passed; returns `done()`. A shown
// widget takes a new style on the next frame, not at once.
bool WaitUntil(const std::function<bool()>& done, guint limit_ms = 2000) {
  bool expired = false;
  const guint deadline = g_timeout_add(
      limit_ms,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  // Wakes the loop now and then, so `done` is checked even while nothing else happens.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  // A deadline that fired has removed itself through G_SOURCE_REMOVE, and removing its id again
  // would make GLib complain. One that has not fired must go, because it holds the address of
  // expired, a local of this call.
  if (!expired) g_source_remove(deadline);
  g_source_remove(tick);
  // Asked once more, so a condition that came true in the same iteration as the deadline still
  // counts.
  return done();
}

// Supplies the expected values, independently of the engine. ASSERT cannot be used in a function
// that returns a value, so after a failed parse the caller goes on with whatever skin the result
// holds.
Skin ParsedSkin(int number) {
  const Bytes bytes = ReadSkin(number);
  ParseResult result = ParseSkin(bytes.data(), static_cast<int64_t>(bytes.size()));
  EXPECT_TRUE(result.ok()) << "skin " << number;
  return result.skin;
}

std::optional<GdkRGBA> LookUp(GtkStyleContext* context, const char* name) {
  GdkRGBA colour;
  if (!gtk_style_context_lookup_color(context, name, &colour)) return std::nullopt;
  return colour;
}
std::optional<GdkRGBA> LookUp(GtkWidget* widget, const char* name) {
  return LookUp(gtk_widget_get_style_context(widget), name);
}

GdkRGBA StyleColour(GtkStyleContext* context, const char* property) {
  GdkRGBA* value = nullptr;
  gtk_style_context_get(context, gtk_style_context_get_state(context), property, &value, nullptr);
  // GTK hands back a copy that the caller frees. With no value, -1 in each channel cannot match a
  // skin colour: -1 * 255 - 0 is -255, far outside the tolerance in Is.
  GdkRGBA out = value ? *value : GdkRGBA{-1, -1, -1, -1};
  gdk_rgba_free(value);
  return out;
}

int BorderRadius(GtkWidget* widget) {
  GtkStyleContext* context = gtk_widget_get_style_context(widget);
  // Stays -1 if GTK writes nothing, which keeps that case apart from a real radius of 0.
  int radius = -1;
  gtk_style_context_get(context, gtk_style_context_get_state(context), "border-radius", &radius,
                        nullptr);
  return radius;
}

::testing::AssertionResult Is(const std::optional<GdkRGBA>& got, Rgba want) {
  if (!got) return ::testing::AssertionFailure() << "colour not defined";
  // GDK channels run from 0 to 1, the skin's from 0 to 255. A unit value of 0.502 scales to 128.01
  // and matches byte 128, but not 129, which is 0.99 away; 0.6 leaves room for rounding by half a
  // step.
  const auto near = [](double unit, uint8_t byte) { return std::abs(unit * 255 - byte) < 0.6; };
  if (near(got->red, want.r) && near(got->green, want.g) && near(got->blue, want.b) &&
      near(got->alpha, want.a))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << gdk_rgba_to_string(&*got) << ", want rgba(" << int(want.r) << ","
         << int(want.g) << "," << int(want.b) << "," << int(want.a) << ")";
}

// The pointer is borrowed and null when the key is not set. Needs a default screen, so call it
// only after the display check.
GObject* ScreenData(const char* key) {
  return static_cast<GObject*>(g_object_get_data(G_OBJECT(gdk_screen_get_default()), key));
}

// Watches an object without holding it: null once it has been finalised.
class Watch {
 public:
  explicit Watch(GObject* object) : object_(object) {
    // GLib keeps the address of object_ and writes null there when the object goes.
    if (object_) g_object_add_weak_pointer(object_, reinterpret_cast<gpointer*>(&object_));
  }
  ~Watch() {
    // Without this, GLib would later write into a Watch that no longer exists. Once object_ is
    // null there is no registration left to remove.
    if (object_) g_object_remove_weak_pointer(object_, reinterpret_cast<gpointer*>(&object_));
  }
  // A copy would hold a pointer at an address GLib does not know, so it would never turn null.
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  bool alive() const { return object_ != nullptr; }

 private:
  GObject* object_;
};

// GoogleTest builds a new fixture for each test, so engine_ is opened before SetUp and closed
// after TearDown.
class SkinEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (gdk_display_get_default() == nullptr) GTEST_SKIP() << "needs an X display (DISPLAY)";
    ASSERT_TRUE(engine_.ok()) << engine_.error();
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp, hence the second display check. Pending GTK work
    // is done here while engine_ is still open.
    if (gdk_display_get_default() != nullptr) Pump();
  }

  // The bytes are freed on return, so tests that use this helper also depend on the engine keeping
  // no pointer into them.
  int32_t AttachSkin(int number, int32_t hue = 0, int32_t saturation = 0, int32_t brightness = 0) {
    const Bytes bytes = ReadSkin(number);
    return engine_.Attach(bytes.data(), static_cast<int32_t>(bytes.size()), hue, saturation,
                          brightness);
  }

  EngineLibrary engine_;
};

TEST_F(SkinEngineTest, StylesWindowsCreatedBeforeAndAfterTheAttach) {
  const Skin first = ParsedSkin(1), nine = ParsedSkin(9);
  ASSERT_EQ(AttachSkin(1), 0);
  Toplevel before = NewWindow();
  EXPECT_TRUE(Is(LookUp(before.get(), "tv_button_face"), first.colour(Colour::kButtonFace)));

  {
    // The caller frees the data as soon as the call returns.
    Bytes bytes = ReadSkin(9);
    ASSERT_EQ(engine_.Attach(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    // Overwritten before any lookup, so a pointer kept into the buffer would give wrong colours
    // rather than stale ones that still look right.
    std::fill(bytes.begin(), bytes.end(), 0xAA);
  }
  Toplevel after = NewWindow();
  gtk_widget_show_all(after.get());
  Pump();
  for (GtkWidget* window : {before.get(), after.get()}) {
    GtkStyleContext* context = gtk_widget_get_style_context(window);
    EXPECT_TRUE(Is(LookUp(context, "tv_button_face"), nine.colour(Colour::kButtonFace)));
    EXPECT_TRUE(Is(LookUp(context, "tv_glass_tint"), nine.colour(Colour::kGlassTint)));
    EXPECT_TRUE(
        Is(StyleColour(context, "background-color"), nine.colour(Colour::kWindowBackground)));
  }
}

// One row of the table: where to find a style context, which property to read from it, and the
// skin colour it should resolve to.
struct StyledPart {
  const char* what;
  // Makes the widget inside `window` (or a free-standing context) and returns its context.
  std::function<GtkStyleContext*(GtkWidget* window)> make;
  const char* property;
  Colour expected;
};

// The widgets the program shows: message boxes and their buttons, its pop-up menu, tooltips,
// labels, title bars.
TEST_F(SkinEngineTest, StylesDialogsMenusTooltipsAndLabels) {
  ASSERT_EQ(AttachSkin(9), 0);
  const Skin nine = ParsedSkin(9);
  std::vector<Toplevel> windows;
  // The make functions return borrowed contexts. A widget's context is kept alive by its window in
  // windows, and the tooltip's, which has no widget, by loose.
  std::vector<std::unique_ptr<GtkStyleContext, StyleContextUnref>> loose;
  auto message_box = [&windows]() {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_OK_CANCEL, "Exit?");
    // Growing windows may move its unique_ptrs while a make function is running, but the GtkWidget
    // pointer the loop passed in stays valid.
    windows.emplace_back(dialog);
    return GTK_DIALOG(dialog);
  };
  auto menu_item = [](GtkWidget* window, GtkStateFlags state) {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* item = gtk_menu_item_new_with_label("About");
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_menu_attach_to_widget(GTK_MENU(menu), window, nullptr);
    // Setting the state by hand applies the hover rules without popping up the menu or moving a
    // pointer. FALSE adds the flag and clears no others; GTK_STATE_FLAG_NORMAL is 0 and adds
    // nothing.
    gtk_widget_set_state_flags(item, state, FALSE);
    return item;
  };
  const std::vector<StyledPart> parts = {
      {"message box",
       [&](GtkWidget*) { return gtk_widget_get_style_context(GTK_WIDGET(message_box())); },
       "background-color", Colour::kWindowBackground},
      {"message box button",
       [&](GtkWidget*) {
         GtkWidget* ok = gtk_dialog_get_widget_for_response(message_box(), GTK_RESPONSE_OK);
         return gtk_widget_get_style_context(ok);
       },
       "background-color", Colour::kButtonFace},
      {"message box button text",
       [&](GtkWidget*) {
         GtkWidget* ok = gtk_dialog_get_widget_for_response(message_box(), GTK_RESPONSE_OK);
         // The text is drawn by the button's child, which has a style of its own, so the child's
         // context is the one to ask.
         return gtk_widget_get_style_context(gtk_bin_get_child(GTK_BIN(ok)));
       },
       "color", Colour::kButtonText},
      {"label",
       [](GtkWidget* window) {
         GtkWidget* label = gtk_label_new("Tavrin TV");
         gtk_container_add(GTK_CONTAINER(window), label);
         return gtk_widget_get_style_context(label);
       },
       "color", Colour::kWindowText},
      {"pop-up menu",
       [&](GtkWidget* window) {
         GtkWidget* item = menu_item(window, GTK_STATE_FLAG_NORMAL);
         // The item's parent is the menu that menu_item built, and its background is what this row
         // checks.
         return gtk_widget_get_style_context(gtk_widget_get_parent(item));
       },
       "background-color", Colour::kMenuBackground},
      {"menu item",
       [&](GtkWidget* window) {
         return gtk_widget_get_style_context(menu_item(window, GTK_STATE_FLAG_NORMAL));
       },
       "color", Colour::kMenuText},
      {"menu item under the pointer",
       [&](GtkWidget* window) {
         return gtk_widget_get_style_context(menu_item(window, GTK_STATE_FLAG_PRELIGHT));
       },
       "background-color", Colour::kSelectionBackground},
      {"menu item under the pointer, text",
       [&](GtkWidget* window) {
         return gtk_widget_get_style_context(menu_item(window, GTK_STATE_FLAG_PRELIGHT));
       },
       "color", Colour::kSelectionText},
      {"tooltip window",
       [&](GtkWidget*) {
         // GTK's tooltip window is private; this is its node: "tooltip.background".
         GtkWidgetPath* path = gtk_widget_path_new();
         gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
         gtk_widget_path_iter_set_object_name(path, 0, "tooltip");
         gtk_widget_path_iter_add_class(path, 0, "background");
         GtkStyleContext* context = gtk_style_context_new();
         gtk_style_context_set_path(context, path);
         gtk_style_context_set_screen(context, gdk_screen_get_default());
         // The context keeps the path for itself, so this reference can be dropped at once.
         gtk_widget_path_unref(path);
         loose.emplace_back(context);
         return context;
       },
       "background-color", Colour::kTooltipBackground},
      {"title bar",
       [](GtkWidget* window) {
         GtkWidget* bar = gtk_header_bar_new();
         // A title bar has to be set before the window is realised, which holds here because the
         // loop has not shown it.
         gtk_window_set_titlebar(GTK_WINDOW(window), bar);
         return gtk_widget_get_style_context(bar);
       },
       "background-color", Colour::kCaptionBackground},
      {"text entry",
       [](GtkWidget* window) {
         GtkWidget* entry = gtk_entry_new();
         gtk_container_add(GTK_CONTAINER(window), entry);
         return gtk_widget_get_style_context(entry);
       },
       "background-color", Colour::kFieldBackground},
  };
  for (const StyledPart& part : parts) {
    SCOPED_TRACE(part.what);
    // A fresh window per row, because a GtkWindow takes a single child and both the label and the
    // entry add one.
    windows.push_back(NewWindow());
    GtkStyleContext* context = part.make(windows.back().get());
    EXPECT_TRUE(Is(StyleColour(context, part.property), nine.colour(part.expected)));
  }
}

TEST_F(SkinEngineTest, DamagedDataIsRefusedAndTheSkinStays) {
  ASSERT_EQ(AttachSkin(9), 0);
  const Skin nine = ParsedSkin(9);
  // Watching the provider object shows more than the colour check can: a refused attach must leave
  // the installed provider in place, not swap in an equal one.
  Watch provider(ScreenData(TAVRIN_SKIN_PROVIDER_KEY));
  ASSERT_TRUE(provider.alive());
  const Bytes good = ReadSkin(9);
  auto truncated = good;
  // The length field still states the full size, so it no longer agrees with the size passed.
  truncated.resize(good.size() / 2);
  auto flipped = good;
  // A one-bit change always alters a CRC-32, so the stored checksum cannot match. The index needs
  // a file longer than 300 bytes.
  flipped[300] ^= 0x01;
  auto bad_magic = good;
  // Turns "TVSKIN" into "TxSKIN".
  bad_magic[1] = 'x';
  struct Case {
    const char* what;
    const uint8_t* data;
    int32_t size;
  } cases[] = {
      {"no data (a skin number out of range)", nullptr, 0},
      {"null data with a size", nullptr, 100},
      {"size 0", good.data(), 0},
      {"negative size", good.data(), -1},
      {"truncated", truncated.data(), static_cast<int32_t>(truncated.size())},
      {"flipped byte", flipped.data(), static_cast<int32_t>(flipped.size())},
      {"wrong magic", bad_magic.data(), static_cast<int32_t>(bad_magic.size())},
  };
  Toplevel window = NewWindow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(engine_.Attach(c.data, c.size), 0);
    EXPECT_TRUE(provider.alive());
    EXPECT_EQ(ScreenData(TAVRIN_SKIN_PROVIDER_KEY) != nullptr, true);
    EXPECT_TRUE(Is(LookUp(window.get(), "tv_button_face"), nine.colour(Colour::kButtonFace)));
  }
}

TEST_F(SkinEngineTest, ASecondAttachReplacesTheFirst) {
  ASSERT_EQ(AttachSkin(9), 0);
  // Taken before the second attach, because afterwards the key leads to the new provider.
  Watch first(ScreenData(TAVRIN_SKIN_PROVIDER_KEY));
  ASSERT_TRUE(first.alive());
  ASSERT_EQ(AttachSkin(2), 0);
  // A colour lookup could not show this, since a newer provider would hide an older one still on
  // the screen.
  EXPECT_FALSE(first.alive()) << "the first skin's provider is still installed";
  Toplevel window = NewWindow();
  EXPECT_TRUE(
      Is(LookUp(window.get(), "tv_button_face"), ParsedSkin(2).colour(Colour::kButtonFace)));
}

TEST_F(SkinEngineTest, HsbShiftReachesTheStyles) {
  const Rgba face = ParsedSkin(9).colour(Colour::kButtonFace);
  Toplevel window = NewWindow();
  ASSERT_EQ(AttachSkin(9, 180, 0, 0), 0);
  const Rgba turned = ShiftHsb(face, 180, 0, 0);
  // Guards the next check: a grey face has no hue to turn, and would pass even if the shift never
  // reached the styles.
  EXPECT_NE(turned, face);
  EXPECT_TRUE(Is(LookUp(window.get(), "tv_button_face"), turned));
  // Brightness lies between 0 and 100, so taking away 100 points clamps to 0 and gives black
  // whatever the face colour. Alpha is kept, so this expects an opaque face.
  ASSERT_EQ(AttachSkin(9, 0, 0, -100), 0);
  EXPECT_TRUE(Is(LookUp(window.get(), "tv_button_face"), Rgba{0, 0, 0, 255}));
  // Shifts do not add up: the engine starts again from the file's colours, so the black of the
  // step before leaves no trace.
  ASSERT_EQ(AttachSkin(9), 0);
  EXPECT_TRUE(Is(LookUp(window.get(), "tv_button_face"), face));
}

TEST_F(SkinEngineTest, GlassLaysItsLayerOverTheSkinAndTakesItAway) {
  // An earlier test may have left glass on the screen, and plain has to be measured without it.
  ASSERT_EQ(engine_.SetGlass(0), 0);
  ASSERT_EQ(AttachSkin(9), 0);
  const Skin nine = ParsedSkin(9);
  Toplevel window = NewWindow();
  GtkWidget* button = gtk_button_new_with_label("OK");
  gtk_container_add(GTK_CONTAINER(window.get()), button);
  // The window is never shown, so BorderRadius sees each change at once and no WaitUntil is
  // needed.
  const int plain = BorderRadius(button);
  EXPECT_EQ(plain, nine.metric(Metric::kBorderRadius));

  ASSERT_EQ(engine_.SetGlass(1), 0);
  const int glass = BorderRadius(button);
  EXPECT_GT(glass, plain) << "glass buttons are rounder";
  EXPECT_TRUE(Is(LookUp(button, "tv_button_face"), nine.colour(Colour::kButtonFace)))
      << "the skin stays under the glass";

  Watch layer(ScreenData(TAVRIN_GLASS_PROVIDER_KEY));
  ASSERT_EQ(engine_.SetGlass(1), 0);
  EXPECT_FALSE(layer.alive()) << "glass switched on twice stacks two layers";
  // The radius must not grow again when glass is switched on over glass.
  EXPECT_EQ(BorderRadius(button), glass);

  ASSERT_EQ(engine_.SetGlass(0), 0);
  EXPECT_EQ(BorderRadius(button), plain);
  EXPECT_EQ(ScreenData(TAVRIN_GLASS_PROVIDER_KEY), nullptr);
  EXPECT_EQ(engine_.SetGlass(0), 0) << "switching glass off twice is harmless";
}

// The decision documented in skin_engine.h: dlclose leaves the skin in force, and a reloaded
// engine takes over the providers it finds instead of stacking its own.
TEST(SkinEngineUnload, SkinOutlivesTheLibraryAndAReloadReplacesIt) {
  // A plain TEST, because the fixture's engine_ would hold the library open and IsLoaded could
  // never turn false. The display check is repeated here for the same reason.
  if (gdk_display_get_default() == nullptr) GTEST_SKIP() << "needs an X display (DISPLAY)";
  const Skin nine = ParsedSkin(9);
  const Bytes nine_bytes = ReadSkin(9), two_bytes = ReadSkin(2);
  {
    EngineLibrary engine;
    ASSERT_TRUE(engine.ok()) << engine.error();
    ASSERT_EQ(engine.Attach(nine_bytes.data(), static_cast<int32_t>(nine_bytes.size())), 0);
    ASSERT_EQ(engine.SetGlass(1), 0);
  }
  // Stops the test on failure, since the drawing below proves something only with the engine's
  // code unmapped: a provider that still called into it would crash there.
  ASSERT_FALSE(EngineLibrary::IsLoaded()) << "dlclose did not unload the engine";

  Toplevel window = NewWindow();
  GtkWidget* button = gtk_button_new_with_label("OK");
  gtk_container_add(GTK_CONTAINER(window.get()), button);
  gtk_widget_show_all(window.get());
  Pump();  // Realise and draw with the unloaded engine's providers.
  EXPECT_TRUE(Is(LookUp(window.get(), "tv_button_face"), nine.colour(Colour::kButtonFace)));
  const int glass = BorderRadius(button);
  EXPECT_GT(glass, nine.metric(Metric::kBorderRadius));
  const int two_radius = ParsedSkin(2).metric(Metric::kBorderRadius);
  // With equal radii the wait at the end would succeed even if skin 9 were still in force.
  ASSERT_NE(two_radius, nine.metric(Metric::kBorderRadius));

  Watch old_skin(ScreenData(TAVRIN_SKIN_PROVIDER_KEY));
  Watch old_glass(ScreenData(TAVRIN_GLASS_PROVIDER_KEY));
  {
    EngineLibrary engine;
    ASSERT_TRUE(engine.ok()) << engine.error();
    // This engine object has had no SetGlass call, yet the glass provider must change too, so the
    // engine has to learn from the screen that glass is on.
    ASSERT_EQ(engine.Attach(two_bytes.data(), static_cast<int32_t>(two_bytes.size())), 0);
    EXPECT_FALSE(old_skin.alive());
    EXPECT_FALSE(old_glass.alive()) << "glass stays on, rebuilt in the new skin's tint";
    EXPECT_TRUE(
        Is(LookUp(window.get(), "tv_button_face"), ParsedSkin(2).colour(Colour::kButtonFace)));
    ASSERT_EQ(engine.SetGlass(0), 0);
    // Unlike in the glass test, this button is on show and takes its new radius on a later frame.
    EXPECT_TRUE(WaitUntil([&] { return BorderRadius(button) == two_radius; }))
        << "the shown button's radius stayed " << BorderRadius(button);
  }
  // The second engine is closed by now, so GTK runs once more on the providers it left behind
  // before the window is destroyed.
  Pump();
}

}  // namespace
}  // namespace tavrin::skin

// GTK is brought up once for the whole process, because the tests only check for a display and
// never open one.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Without a display every test skips; gtk_init_check leaves GDK without a default display.
  gtk_init_check(&argc, &argv);
  return RUN_ALL_TESTS();
}
