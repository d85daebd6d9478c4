// The two routines SkinEngine.dll exports (C linkage), as its callers look them up with dlsym.
//
// The engine needs no initialisation: loading it is enough. Call it on the GTK thread, after
// gtk_init. It styles every window of the default screen, present and future, through style
// providers for the whole screen.
//
// Where the state lives: the installed providers are kept on the GdkScreen itself (object data
// under the keys below), not in the library. So dlclose leaves the skin and the glass layer in
// force (they are plain GtkCssProvider objects and call back into no code of the engine), and
// a later dlopen of the engine finds them and replaces them instead of stacking new ones.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Statuses. Values 1..99 are the reader's reasons for refusing skin data
// (tavrin::skin::ParseStatus); the skin already in force stays as it was.
enum {
  kSkinEngineOk = 0,
  kSkinEngineNoScreen = 100,     // GTK is not initialised: there is no default screen.
  kSkinEngineCssRejected = 101,  // GTK refused the generated style sheet (an engine bug).
};

// Attaches a skin: parses `size` bytes at `data`, shifts its palette by hue (degrees) and
// saturation and brightness (percentage points; 0, 0, 0 keeps it), and installs its style
// sheet in place of the skin attached before. The data is copied: the caller may free it on
// return. Skins are not encrypted; `password` is accepted and ignored, null included.
int32_t SkinAttachResource(const uint8_t* data, int32_t size, const char* password, int32_t hue,
                           int32_t saturation, int32_t brightness);

// glass != 0 lays the glass variant over the skin (the attached skin's glass tint, or a
// default tint while no skin is attached); glass == 0 removes it.
int32_t SkinSetGlass(int32_t glass);

typedef int32_t (*SkinAttachResourceFn)(const uint8_t*, int32_t, const char*, int32_t, int32_t,
                                        int32_t);
typedef int32_t (*SkinSetGlassFn)(int32_t);

#ifdef __cplusplus
}
#endif

#define TAVRIN_SKIN_PROVIDER_KEY "tavrin-skinengine-skin-provider"
#define TAVRIN_GLASS_PROVIDER_KEY "tavrin-skinengine-glass-provider"
#define TAVRIN_GLASS_CSS_KEY "tavrin-skinengine-glass-css"
