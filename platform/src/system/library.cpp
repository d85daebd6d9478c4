// Shared libraries loaded at run time for declared routines.
//
// dlopen is called from this file so that the system's search uses the run path of
// libtavrin_platform itself: its own folder, the program's lib/ with the system libraries.
#include <dlfcn.h>

#include <string>
#include <utility>

#include "platform/system.h"

namespace platform {
namespace {

constexpr int kLoadFlags = RTLD_NOW | RTLD_LOCAL;

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

Library::~Library() { reset(); }

Library::Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    reset();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Library Library::load_file(const std::filesystem::path& path) {
  if (path.empty()) return {};
  // A name without a slash would make dlopen search; "./" keeps it to that one file.
  const std::filesystem::path file = path.has_parent_path() ? path : "." / path;
  return Library(::dlopen(file.c_str(), kLoadFlags));
}

Library Library::load_by_name(std::string_view name) {
  // A plain name only: a path would turn the search into a load from the current directory.
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return {};
  }
  // The files are named in lower case; the program names them as Windows spells them.
  const std::string given(name);
  if (void* handle = ::dlopen(given.c_str(), kLoadFlags)) return Library(handle);
  const std::string lower = ascii_lower(name);
  if (lower == given) return {};
  return Library(::dlopen(lower.c_str(), kLoadFlags));
}

void* Library::symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return ::dlsym(handle_, name);
}

void Library::reset() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace platform
