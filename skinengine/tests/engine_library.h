// SkinEngine.dll opened the way the program opens it: dlopen on its path, then dlsym.
#pragma once

#include <dlfcn.h>

#include <memory>
#include <string>

#include "skin_engine.h"

namespace tavrin::skin::testing {

// Opens the engine once per object and holds the handle for the object's lifetime, so the two
// function pointers looked up in the constructor stay valid until the destructor closes it. Test
// ok() before calling Attach or SetGlass, since a failed open leaves both pointers null.
struct DlCloser {
  void operator()(void* handle) const { dlclose(handle); }
};
using DlHandle = std::unique_ptr<void, DlCloser>;

class EngineLibrary {
 public:
  EngineLibrary() : handle_(dlopen(TAVRIN_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) {
      error_ = dlerror();
      return;
    }
    attach_ = reinterpret_cast<SkinAttachResourceFn>(dlsym(handle_.get(), "SkinAttachResource"));
    set_glass_ = reinterpret_cast<SkinSetGlassFn>(dlsym(handle_.get(), "SkinSetGlass"));
    if (!attach_ || !set_glass_) error_ = "an export is missing";
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  int32_t Attach(const uint8_t* data, int32_t size, int32_t hue = 0, int32_t saturation = 0,
                 int32_t brightness = 0) const {
    return attach_(data, size, "", hue, saturation, brightness);
  }
  int32_t SetGlass(int32_t glass) const { return set_glass_(glass); }

  // True while the dynamic linker still has the engine mapped.
  static bool IsLoaded() {
    // RTLD_NOLOAD yields a handle only when the library is already resident. That handle adds a
    // reference, which probe gives back on return.
    DlHandle probe(dlopen(TAVRIN_ENGINE_PATH, RTLD_NOW | RTLD_NOLOAD));
    return probe != nullptr;
  }

 private:
  DlHandle handle_;
  std::string error_;
  SkinAttachResourceFn attach_ = nullptr;
  SkinSetGlassFn set_glass_ = nullptr;
};

}  // namespace tavrin::skin::testing
