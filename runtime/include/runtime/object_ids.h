// Object ids and references by which the program names its windows, units and menu items.
#pragma once

#include <cstdint>

namespace runtime {

// High byte: 0x52 window, 0x06 a window as a unit of itself, 0x16 control, 0x26 menu item.
using ObjectId = std::uint32_t;

enum class IdKind : std::uint8_t {
  Window = 0x52,
  WindowUnit = 0x06,
  Control = 0x16,
  MenuItem = 0x26
};
constexpr IdKind id_kind(ObjectId id) { return static_cast<IdKind>(id >> 24); }

// (window id, unit id); (0, 0) is the empty reference.
struct ObjectRef {
  ObjectId window = 0;
  ObjectId unit = 0;
  bool empty() const { return window == 0 && unit == 0; }
  friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

// Property indices.
namespace prop {
inline constexpr int kLeft = 0;
inline constexpr int kTop = 1;
inline constexpr int kWidth = 2;
inline constexpr int kHeight = 3;
inline constexpr int kTag = 4;
inline constexpr int kVisible = 5;
inline constexpr int kDisabled = 6;
inline constexpr int kMousePointer = 7;
inline constexpr int kPosition = 18;  // windows only
// Menu items.
inline constexpr int kMenuCaption = 0;
inline constexpr int kMenuChecked = 1;
inline constexpr int kMenuDisabled = 2;
inline constexpr int kMenuVisible = 3;
}  // namespace prop

// Event indices.
namespace event {
inline constexpr int kCreated = 0;
inline constexpr int kQueryClose = 1;
inline constexpr int kDestroying = 2;
inline constexpr int kMoved = 3;
inline constexpr int kResized = 4;
inline constexpr int kLButtonDown = -1;
inline constexpr int kLButtonUp = -2;
inline constexpr int kDoubleClick = -3;
inline constexpr int kRButtonDown = -4;
inline constexpr int kRButtonUp = -5;
inline constexpr int kMouseMove = -6;
inline constexpr int kMenuSelected = 0;
inline constexpr int kClicked = 0;           // SuperBtn 被单击
inline constexpr int kDownloadComplete = 4;  // HtmlViewer 载入完毕
}  // namespace event

}  // namespace runtime
