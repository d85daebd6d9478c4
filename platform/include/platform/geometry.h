// Plain value types shared by every part of the platform layer.
#pragma once

#include <cstdint>

namespace platform {

// A 32-bit system handle from the platform's handle table; 0 names nothing.
using Handle = std::uint32_t;
inline constexpr Handle kNoHandle = 0;

// 0x00BBGGRR, as the form data stores colours.
using Colour = std::uint32_t;
constexpr Colour rgb(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }
constexpr unsigned red(Colour c) { return c & 0xFF; }
constexpr unsigned green(Colour c) { return (c >> 8) & 0xFF; }
constexpr unsigned blue(Colour c) { return (c >> 16) & 0xFF; }

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool contains(Point p) const {
    return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height;
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Modifier bits as the form runtime passes them to mouse and key events.
enum Modifier : unsigned { kModCtrl = 1, kModShift = 2, kModAlt = 4 };

}  // namespace platform
