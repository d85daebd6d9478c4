// SkinEngine.dll: the two exported routines. Everything else in the library is hidden.
//
// No state lives in the library (see skin_engine.h): the providers hang off the GdkScreen as
// object data whose destroy notifiers are GLib's own g_object_unref and g_free, so nothing the
// screen holds points into this object once it is unloaded.
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <string>

#include "css_builder.h"
#include "skin_engine.h"
#include "skin_format.h"

namespace {

namespace skin = tavrin::skin;

// The skin sits at the application's level, above the theme and the user's settings sheet;
// the glass layer one step above it, so its gradients and radii win over the skin's.
constexpr guint kSkinPriority = GTK_STYLE_PROVIDER_PRIORITY_APPLICATION;
constexpr guint kGlassPriority = GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1;

struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using CssProviderPtr = std::unique_ptr<GtkCssProvider, GObjectDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

void RemoveProvider(GdkScreen* screen, const char* key) {
  auto* old = static_cast<GtkStyleProvider*>(g_object_get_data(G_OBJECT(screen), key));
  if (old == nullptr) return;
  gtk_style_context_remove_provider_for_screen(screen, old);
  g_object_set_data(G_OBJECT(screen), key, nullptr);  // Drops the screen's reference.
}

// Loads `css` into a new provider and puts it in place of the one stored under `key`. A sheet
// GTK refuses leaves the old provider installed.
int32_t InstallProvider(GdkScreen* screen, const char* key, const std::string& css,
                        guint priority) {
  CssProviderPtr provider(gtk_css_provider_new());
  GError* raw_error = nullptr;
  const gboolean loaded = gtk_css_provider_load_from_data(
      provider.get(), css.data(), static_cast<gssize>(css.size()), &raw_error);
  ErrorPtr error(raw_error);
  if (!loaded) {
    std::fprintf(stderr, "SkinEngine: style sheet refused: %s\n",
                 error ? error->message : "unknown error");
    return kSkinEngineCssRejected;
  }
  RemoveProvider(screen, key);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()), priority);
  // g_object_set_data copies the key into a quark, so the key may live in this library.
  g_object_set_data_full(G_OBJECT(screen), key, provider.release(), g_object_unref);
  return kSkinEngineOk;
}

std::string StoredGlassCss(GdkScreen* screen) {
  const auto* css =
      static_cast<const char*>(g_object_get_data(G_OBJECT(screen), TAVRIN_GLASS_CSS_KEY));
  if (css != nullptr) return css;
  return skin::BuildGlassCss(skin::kDefaultGlassTint, skin::kDefaultGlassRadius);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t SkinAttachResource(
    const uint8_t* data, int32_t size, const char* /*password: skins are not encrypted*/,
    int32_t hue, int32_t saturation, int32_t brightness) {
  skin::ParseResult parsed = skin::ParseSkin(data, size);
  if (!parsed.ok()) {
    std::fprintf(stderr, "SkinEngine: skin not attached: %s\n",
                 std::string(skin::ParseStatusText(parsed.status)).c_str());
    return static_cast<int32_t>(parsed.status);
  }
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) {
    std::fprintf(stderr, "SkinEngine: skin not attached: GTK is not initialised\n");
    return kSkinEngineNoScreen;
  }
  skin::ShiftPalette(parsed.skin, hue, saturation, brightness);

  const int32_t status = InstallProvider(screen, TAVRIN_SKIN_PROVIDER_KEY,
                                         skin::BuildSkinCss(parsed.skin), kSkinPriority);
  if (status != kSkinEngineOk) return status;

  const std::string glass = skin::BuildGlassCss(parsed.skin.colour(skin::Colour::kGlassTint),
                                                parsed.skin.metric(skin::Metric::kBorderRadius));
  g_object_set_data_full(G_OBJECT(screen), TAVRIN_GLASS_CSS_KEY, g_strdup(glass.c_str()), g_free);
  // Glass already on follows the new skin's tint.
  if (g_object_get_data(G_OBJECT(screen), TAVRIN_GLASS_PROVIDER_KEY) != nullptr)
    return InstallProvider(screen, TAVRIN_GLASS_PROVIDER_KEY, glass, kGlassPriority);
  return kSkinEngineOk;
}

extern "C" __attribute__((visibility("default"))) int32_t SkinSetGlass(int32_t glass) {
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) {
    std::fprintf(stderr, "SkinEngine: glass not set: GTK is not initialised\n");
    return kSkinEngineNoScreen;
  }
  if (glass == 0) {
    RemoveProvider(screen, TAVRIN_GLASS_PROVIDER_KEY);
    return kSkinEngineOk;
  }
  return InstallProvider(screen, TAVRIN_GLASS_PROVIDER_KEY, StoredGlassCss(screen), kGlassPriority);
}
