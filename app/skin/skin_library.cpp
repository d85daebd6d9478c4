/*
 * Unpacks the skinning engine's library into the run directory and calls the engine through
 * declared routines. Both functions that call the engine first make sure the file is there,
 * because those routines are bound to the library by its file name.
 */
#include "skin/skin_library.h"

#include <cstdio>
#include <optional>

#include "program.h"
#include "runtime/runtime.h"

namespace tavrin {

std::string skin_resource(int skin_number) {
  char name[40];
  // The number is padded to two digits, so 9 gives skin09.tvskin.
  std::snprintf(name, sizeof name, "/tavrin/skins/skin%02d.tvskin", skin_number);
  return name;
}

void EnsureSkinLibrary() {
  std::string path = runtime::run_directory();
  if (path.empty() || path.back() != '/') path += '/';
  path += "SkinEngine.dll";
  // An entry of that name, of any kind or content, is never examined or replaced.
  if (runtime::file_exists(path)) return;
  runtime::write_file(path, runtime::resource(kEngineLibraryBlock));
  runtime::set_file_attributes(path, 2);  // hidden alone
}

void ApplyBuiltInSkin(int skinNumber) {
  EnsureSkinLibrary();
  std::optional<runtime::HeapBlock> copy;
  // A number outside 1..33 is not refused: the engine is still called, with a null pointer and
  // size 0.
  if (skinNumber >= 1 && skinNumber <= kSkinCount)
    copy.emplace(runtime::resource(skin_resource(skinNumber)));
  const std::int32_t size = copy ? copy->size() : 0;
  std::uint8_t* data = copy ? copy->data() : nullptr;
  static const char kPassword[] = "";
  runtime::call_declared(kSkinAttachResource,
                         {reinterpret_cast<std::intptr_t>(data), size,
                          reinterpret_cast<std::intptr_t>(kPassword), 0, 0, 0});
}

void EnableGlass() {
  EnsureSkinLibrary();
  runtime::call_declared(kSkinSetGlass, {1});
}

}  // namespace tavrin
