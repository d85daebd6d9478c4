// The program's names for its windows, units and declared routines, and its built-in settings.
#pragma once

#include "runtime/object_ids.h"

namespace tavrin {

using runtime::ObjectRef;

// MainWindow and the units the handlers touch.
inline constexpr ObjectRef kMainWindow{0x52010001, 0x06010000};
inline constexpr ObjectRef kCoverLabel{0x52010001, 0x16010087};  // 标签3
inline constexpr ObjectRef kBrowser{0x52010001, 0x16010002};     // 超文本浏览框1
inline constexpr ObjectRef kMainMenu{0x52010001, 0x26010056};
inline constexpr ObjectRef kTitleStrip{0x52010001, 0x16010051};      // 标签2
inline constexpr ObjectRef kCloseButton{0x52010001, 0x16010045};     // 超级按钮3
inline constexpr ObjectRef kMaximiseButton{0x52010001, 0x16010044};  // 超级按钮2
inline constexpr ObjectRef kMinimiseButton{0x52010001, 0x16010043};  // 超级按钮1
// AboutWindow.
inline constexpr ObjectRef kAboutWindow{0x5201005c, 0x0601005d};
// SplashWindow.
inline constexpr ObjectRef kSplashWindow{0x52010037, 0x06010038};

// Declared external routines, by their place in the declaration list.
enum Routine : int {
  kSkinAttachResource = 0,
  kSkinSetGlass = 1,
  kGetWindowLongA = 2,
  kSetWindowLongA = 3,
  kSetLayeredWindowAttributes = 4,
};

// Built-in settings.
inline constexpr const char* kLiveChannelUrl = "http://live.tavrin.example/live.asp";
inline constexpr const char* kMakerSiteUrl = "http://orlek.example";

// Embedded data.
inline constexpr const char* kEngineLibraryBlock = "/tavrin/engine/SkinEngine.dll";
inline constexpr const char* kApplicationIcon = "/tavrin/media/app.ico";
inline constexpr int kSkinCount = 33;

}  // namespace tavrin
