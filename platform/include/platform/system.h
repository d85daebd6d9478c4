// Files, libraries, time, the shell and the end of the process: the parts of the platform
// that need no window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The directory of the running executable (from /proc/self/exe).
std::filesystem::path run_directory();

// True when an entry of that name exists: a file, a directory, a link (dangling included).
bool entry_exists(const std::filesystem::path& path);
// Writes the bytes to a temporary name in the same directory and gives them the name only when
// whole and only while no entry of that name exists: an entry there (a file, a directory, a
// link) is never replaced or followed. False on any failure, nothing left behind.
bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// DOS attributes (0x2 hidden) in the user.DOSATTRIB extended attribute, as Samba and Wine keep
// them ("0x2"); false where the file system refuses.
bool set_file_attributes(const std::filesystem::path& path, std::uint32_t attributes);
// The stored DOS attributes, or -1 when none are stored.
std::int64_t file_attributes(const std::filesystem::path& path);

// A loaded shared library; frees it when destroyed.
class Library {
 public:
  Library() = default;
  ~Library();
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // From an absolute path: that file alone, and only a regular file owned by this user or by
  // root that neither its group nor others may write (no link, pipe or device).
  static Library load_file(const std::filesystem::path& path);
  // By plain name through the system's search (the executable's run path first); the name is
  // matched without regard to case.
  static Library load_by_name(std::string_view name);

  bool loaded() const { return handle_ != nullptr; }
  void* symbol(const char* name) const;
  void reset();

 private:
  explicit Library(void* handle, int file = -1) : handle_(handle), file_(file) {}
  void* handle_ = nullptr;
  int file_ = -1;  // the descriptor a file was loaded through, held with the library
};

// Calls an external routine with up to six integer or pointer arguments and checks the stack
// pointer after it returns, as a routine that removes its own arguments would disturb it.
// More than six arguments, or no routine, is a fault of the caller: the process aborts with a
// message on the standard error stream.
struct CheckedCall {
  std::intptr_t result = 0;
  bool stack_balanced = true;
};
CheckedCall call_checked(void* routine, std::span<const std::intptr_t> arguments);

void sleep_ms(int milliseconds);

// Opens the address with the user's default handler for its scheme, with no shell involved;
// false when nothing could be launched.
bool open_uri(std::string_view uri);

// Marks every descriptor above standard error close-on-exec, so that none the launching
// program left open reaches a helper this process starts (the web view's processes above all).
void mark_descriptors_close_on_exec();

// Ends the process at once with the code (no atexit handlers, no destructors).
[[noreturn]] void exit_process(int code);

}  // namespace platform
