// MainWindow's own frame: layout on every resize, the bottom margin, minimise, the hidden
// maximise toggle.
#include "handlers.h"
#include "program.h"
#include "runtime/runtime.h"

namespace tavrin {

// Program-wide: the toggle's memory of its last write, not of the window's state.
bool IsMaximised = false;

namespace {

using runtime::prop::kHeight;
using runtime::prop::kLeft;
using runtime::prop::kPosition;
using runtime::prop::kTop;
using runtime::prop::kWidth;

constexpr double kStripHeight = 36.0;
constexpr double kCloseGap = 12.0;
constexpr double kButtonGap = 6.0;
constexpr double kBottomMargin = 30.0;
constexpr double kTolerance = 0.0000001;

int trunc(double v) { return static_cast<int>(v); }

}  // namespace

void LayoutMainWindow() {
  // Every size and value is fetched afresh at the step that uses it.
  int w = runtime::client_width(kMainWindow);
  runtime::move(kTitleStrip, 0, 0, w, 36);

  w = runtime::client_width(kMainWindow);
  int h = runtime::client_height(kMainWindow);
  runtime::move(kBrowser, 0, 36, w, trunc(h - kStripHeight));

  w = runtime::client_width(kMainWindow);
  int b = runtime::read(kCloseButton, kWidth);
  runtime::write(kCloseButton, kLeft, trunc(w - b - kCloseGap));

  int l = runtime::read(kCloseButton, kLeft);
  b = runtime::read(kMinimiseButton, kWidth);
  runtime::write(kMinimiseButton, kLeft, trunc(l - b - kButtonGap));

  l = runtime::read(kMinimiseButton, kLeft);
  b = runtime::read(kMaximiseButton, kWidth);
  runtime::write(kMaximiseButton, kLeft, trunc(l - b - kButtonGap));

  w = runtime::client_width(kMainWindow);
  h = runtime::client_height(kMainWindow);
  runtime::move(kCoverLabel, 0, 36, w, trunc(h - kStripHeight));
}

void KeepBottomMargin() {
  int t = runtime::read(kMainWindow, kTop);
  int ht = runtime::read(kMainWindow, kHeight);
  int s = runtime::screen_height();
  if (static_cast<double>(t + ht) - (s - kBottomMargin) > kTolerance) {
    s = runtime::screen_height();
    ht = runtime::read(kMainWindow, kHeight);
    // The move raises Moved again; that nested run finds the edge at the limit.
    runtime::write(kMainWindow, kTop, trunc((s - kBottomMargin) - ht));
  }
}

void MinimiseMainWindow() { runtime::write(kMainWindow, kPosition, 2); }

void ToggleMaximise() {
  if (!IsMaximised) {
    runtime::write(kMainWindow, kPosition, 3);
    IsMaximised = true;
  } else {
    runtime::write(kMainWindow, kPosition, 0);
    IsMaximised = false;
  }
}

}  // namespace tavrin
