// Files: the run directory, existence checks, the atomic write and the DOS attributes.
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "platform/system.h"
#include "system/unique_fd.h"

namespace platform {
namespace {

// Samba and Wine keep the DOS attributes under this name, as "0x" and hexadecimal digits.
constexpr const char* kDosAttributeName = "user.DOSATTRIB";

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;  // no progress and no error: give up rather than spin
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

std::string random_suffix() {
  std::uint8_t raw[6] = {};
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Should the random source fail, O_EXCL still keeps two writers apart; the pid only makes a
  // clash less likely.
  char text[32];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x.%d", raw[0], raw[1], raw[2], raw[3],
                raw[4], raw[5], static_cast<int>(::getpid()));
  return text;
}

// Creates a fresh file under an unused name in the directory; never opens an existing entry.
UniqueFd create_temporary(const std::filesystem::path& directory, std::filesystem::path& name) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    name = directory / (".tavrin-write-" + random_suffix());
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.valid() || errno != EEXIST) return fd;
  }
  return UniqueFd(-1);
}

// Gives the file its name only while no entry has that name: an entry that appeared since the
// caller looked (a file, a directory, a link) stays as it is and the write fails. A file system
// without the no-replace rename gets a hard link, which never replaces either.
// The temporary name is gone afterwards either way.
bool place_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  const bool linked = (errno == EINVAL || errno == ENOSYS) && ::link(from.c_str(), to.c_str()) == 0;
  ::unlink(from.c_str());
  return linked;
}

void sync_directory(const std::filesystem::path& directory) {
  // Makes the rename itself durable; a directory that cannot be opened for this is no failure
  // of the write, which is complete and in place already.
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

std::filesystem::path run_directory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path();
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat info;
  return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  if (path.empty() || !path.has_filename()) return false;
  const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";

  std::filesystem::path temporary;
  UniqueFd fd = create_temporary(directory, temporary);
  if (!fd.valid()) return false;

  const bool whole = write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  const bool closed = fd.close();
  if (!whole || !closed) {
    ::unlink(temporary.c_str());
    return false;
  }
  if (!place_without_replacing(temporary, path)) return false;
  sync_directory(directory);
  return true;
}

bool set_file_attributes(const std::filesystem::path& path, std::uint32_t attributes) {
  char text[16];
  const int length = std::snprintf(text, sizeof text, "0x%x", attributes);
  // Stored without a terminating zero, as Wine stores it.
  return ::lsetxattr(path.c_str(), kDosAttributeName, text, static_cast<std::size_t>(length), 0) ==
         0;
}

std::int64_t file_attributes(const std::filesystem::path& path) {
  // Samba 4 follows the text and its terminating zero with a binary record of times; room for
  // that, and the text at its start is all that is read.
  char text[256];
  const ssize_t length = ::lgetxattr(path.c_str(), kDosAttributeName, text, sizeof text);
  if (length < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return -1;
  std::uint32_t value = 0;
  const char* end = text + length;
  const auto [stop, error] = std::from_chars(text + 2, end, value, 16);
  if (error != std::errc() || stop == text + 2) return -1;
  return value;
}

}  // namespace platform
