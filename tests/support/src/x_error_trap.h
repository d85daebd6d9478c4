// Xlib reports errors through one process-wide handler, whose default ends the process; a trap
// counts those of the calling thread while it lives, and gives the previous handler back
// afterwards.
#pragma once

#include <X11/Xlib.h>

namespace tavrin::test {

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display), errors_before_(trapped_errors) {
    XSync(display_, False);
    previous_ = XSetErrorHandler(count_error);
  }
  ~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Whether a request since the trap was set failed.
  bool failed() {
    XSync(display_, False);
    return trapped_errors != errors_before_;
  }

 private:
  static int count_error(Display*, XErrorEvent*) {
    ++trapped_errors;
    return 0;
  }
  static inline thread_local int trapped_errors = 0;

  Display* display_;
  int errors_before_;
  XErrorHandler previous_;
};

}  // namespace tavrin::test
