// SkinEngine.dll in a fresh process, in the order a program may meet it: called before GTK is
// up, then glass switched on before any skin, then a skin attached under the glass. Order is
// the point here, so it is one test in a process of its own.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <vector>

#include "engine_library.h"
#include "skin_files.h"
#include "skin_format.h"

namespace tavrin::skin {
namespace {

using testing::EngineLibrary;
using testing::ReadSkin;

int BorderRadius(GtkWidget* widget) {
  GtkStyleContext* context = gtk_widget_get_style_context(widget);
  int radius = -1;
  gtk_style_context_get(context, gtk_style_context_get_state(context), "border-radius", &radius,
                        nullptr);
  return radius;
}

TEST(SkinEngineFirstUse, RefusesWithoutGtkThenGlassWorksBeforeAnySkin) {
  const std::vector<uint8_t> nine = ReadSkin(9);
  ASSERT_FALSE(nine.empty());
  EngineLibrary engine;
  ASSERT_TRUE(engine.ok()) << engine.error();

  // GTK not initialised: no screen to style, and no crash.
  ASSERT_EQ(gdk_display_get_default(), nullptr);
  EXPECT_EQ(engine.Attach(nine.data(), static_cast<int32_t>(nine.size())), kSkinEngineNoScreen);
  EXPECT_EQ(engine.SetGlass(1), kSkinEngineNoScreen);
  EXPECT_EQ(engine.Attach(nullptr, 0), static_cast<int32_t>(ParseStatus::kNullData))
      << "bad data is reported as such even without GTK";

  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "needs an X display (DISPLAY)";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* button = gtk_button_new_with_label("OK");
  gtk_container_add(GTK_CONTAINER(window), button);
  const int theme_radius = BorderRadius(button);
  GdkRGBA unused;
  EXPECT_FALSE(gtk_style_context_lookup_color(gtk_widget_get_style_context(window),
                                              "tv_button_face", &unused))
      << "nothing was attached";

  // Glass before a skin: a layer of its own, in the default tint.
  ASSERT_EQ(engine.SetGlass(1), 0);
  const int default_glass = BorderRadius(button);
  EXPECT_NE(default_glass, theme_radius);

  // A skin attached under the glass: the glass follows the skin (skin 27 has the largest
  // radius of all, twice the default glass base).
  const std::vector<uint8_t> aurora_bytes = ReadSkin(27);
  const ParseResult aurora = ParseSkin(aurora_bytes.data(), std::ssize(aurora_bytes));
  ASSERT_TRUE(aurora.ok());
  ASSERT_EQ(engine.Attach(aurora_bytes.data(), static_cast<int32_t>(aurora_bytes.size())), 0);
  const int skin_glass = BorderRadius(button);
  EXPECT_GT(skin_glass, default_glass);
  EXPECT_GT(skin_glass, aurora.skin.metric(Metric::kBorderRadius));

  ASSERT_EQ(engine.SetGlass(0), 0);
  EXPECT_EQ(BorderRadius(button), aurora.skin.metric(Metric::kBorderRadius));
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace tavrin::skin
