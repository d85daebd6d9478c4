// Shared libraries loaded at run time for declared routines.
//
// dlopen is called from this file so that the system's search uses the run path of
// libtavrin_platform itself: its own folder, the program's lib/ with the system libraries.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/system.h"

namespace platform {
namespace {

constexpr int kLoadFlags = RTLD_NOW | RTLD_LOCAL;

// Only a file that no one else could have put there or changed is loaded: a regular file,
// owned by this user or by root, that neither its group nor others may write.
bool trusted_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0) &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The loader maps a library's segments without checking them against the file: a file cut
// short (a write that failed part-way) would fault on first touch instead of failing to load.
// So a file is handed to the loader only when its tables and segments lie inside it.
bool segments_inside_file(int fd, const struct stat& st) {
  Elf64_Ehdr header{};
  bool ok = ::pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
            std::string_view(reinterpret_cast<const char*>(header.e_ident), SELFMAG) == ELFMAG &&
            header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_phentsize == sizeof(Elf64_Phdr);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The section table comes last in the file: a file that holds it whole was written whole.
  ok = ok && header.e_phoff <= size &&
       header.e_phnum <= (size - header.e_phoff) / sizeof(Elf64_Phdr) && header.e_shoff <= size &&
       static_cast<std::uint64_t>(header.e_shnum) * header.e_shentsize <= size - header.e_shoff;
  for (unsigned i = 0; ok && i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    ok = ::pread(fd, &segment, sizeof segment,
                 static_cast<off_t>(header.e_phoff + i * sizeof segment)) ==
             static_cast<ssize_t>(sizeof segment) &&
         segment.p_offset <= size && segment.p_filesz <= size - segment.p_offset;
  }
  return ok;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

Library::~Library() { reset(); }

Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), file_(std::exchange(other.file_, -1)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    reset();
    handle_ = std::exchange(other.handle_, nullptr);
    file_ = std::exchange(other.file_, -1);
  }
  return *this;
}

Library Library::load_file(const std::filesystem::path& path) {
  if (path.empty()) return {};
  // A name without a slash would make dlopen search; "./" keeps it to that one file.
  const std::filesystem::path file = path.has_parent_path() ? path : "." / path;
  // Opened once, and that very file is checked and loaded: no other can take its place in
  // between. O_NONBLOCK keeps a named pipe from holding the open up; O_NOFOLLOW refuses a link.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !trusted_file(st) || !segments_inside_file(fd, st)) {
    ::close(fd);
    return {};
  }
  // The loader keeps the name it was given to know the library again: the descriptor stays
  // open while the library is held, so that its name stands for no other file meanwhile.
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd);
  Library library(::dlopen(by_descriptor.c_str(), kLoadFlags), fd);
  if (!library.loaded()) library.reset();
  return library;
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
  if (file_ >= 0) ::close(file_);
  file_ = -1;
}

}  // namespace platform
