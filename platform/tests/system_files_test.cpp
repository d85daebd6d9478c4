// The file functions on the real file system: the atomic write, existence, DOS attributes.
#include <errno.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>

#include "fixtures/system_test_support.h"
#include "platform/system.h"

namespace {

using system_test::read_all;
using system_test::run_in_child;
using system_test::TempDir;
using system_test::write_text;

// Byte i is (131i + 7) mod 251, so the data starts 7, 138, 18. As 251 is prime, the sequence
// repeats only after 251 bytes and never lines up with power-of-two blocks: a block that is lost,
// doubled or misplaced changes the comparison.
std::vector<std::uint8_t> pattern_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + 7) % 251);
  return bytes;
}

// Built from the iterators, not as a C string, because the longer patterns contain zero bytes that
// would end it early.
std::string as_string(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(RunDirectory, IsTheFolderOfThisProgram) {
  // A relative invocation name resolves against the current directory, and canonical() throws if
  // nothing is there, so the test program has to be started by a path and not through a PATH
  // lookup.
  const std::filesystem::path expected =
      std::filesystem::canonical(program_invocation_name).parent_path();
  EXPECT_EQ(platform::run_directory(), expected);
}

TEST(EntryExists, AnyKindOfEntryCounts) {
  TempDir dir;
  write_text(dir / "file", "x");
  std::filesystem::create_directory(dir / "dir");
  // The target is never created, so a check that followed the link would report this entry as
  // absent.
  std::filesystem::create_symlink(dir / "absent-target", dir / "dangling");
  std::filesystem::create_symlink(dir / "file", dir / "live");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  // "file/below" uses a regular file as a folder. That lookup fails with ENOTDIR instead of
  // ENOENT, and both have to count as absent.
  const struct {
    const char* name;
    bool exists;
  } cases[] = {{"file", true}, {"dir", true},     {"dangling", true},   {"live", true},
               {"fifo", true}, {"absent", false}, {"file/below", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::entry_exists(dir / c.name), c.exists) << c.name;
  }
  EXPECT_FALSE(platform::entry_exists(""));
}

TEST(WriteFile, WritesExactlyTheBytesUnderTheName) {
  TempDir dir;
  // The umask can only be read by setting it, so a value is put in for a moment and the old one
  // restored at once.
  const mode_t mask = ::umask(0022);
  ::umask(mask);
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3 << 20}}) {
    const auto path = dir / ("file-" + std::to_string(size));
    const auto bytes = pattern_bytes(size);
    ASSERT_TRUE(platform::write_file(path, bytes)) << size;
    EXPECT_EQ(read_all(path), as_string(bytes)) << size;
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // With a umask of 0022 this expects 0644, with 0077 it expects 0600. A file left with the
    // private mode of a temporary would fail under the former.
    EXPECT_EQ(info.st_mode & 0777, 0644u & ~mask) << size;
  }
  // Nothing but the files themselves: no temporary is left over.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"file-0", "file-1", "file-3145728"}));
}

// Whatever took the name since the caller looked (a file, a link, a pipe) stays as it is: the
// write fails, follows nothing and leaves no temporary behind.
TEST(WriteFile, NeverReplacesAnEntryUnderTheName) {
  TempDir dir;
  write_text(dir / "file", "previous");
  write_text(dir / "target", "original");
  std::filesystem::create_symlink(dir / "target", dir / "live");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Taken after all the setup, so that a leftover temporary or a newly created "nowhere" shows as
  // a difference.
  const auto before = dir.entries();

  // Following "live" would overwrite "target", following "dangling" would create "nowhere", and
  // opening the pipe for writing could block as it has no reader.
  for (const char* name : {"file", "live", "dangling", "fifo"})
    EXPECT_FALSE(platform::write_file(dir / name, pattern_bytes(100))) << name;
  EXPECT_EQ(dir.entries(), before);
  EXPECT_EQ(read_all(dir / "file"), "previous");
  EXPECT_EQ(read_all(dir / "target"), "original");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "live"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling"));
  EXPECT_FALSE(platform::entry_exists(dir / "nowhere"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
}

TEST(WriteFile, FailsInADirectoryItCannotWriteAndLeavesNothing) {
  TempDir dir;
  std::filesystem::create_directory(dir / "locked");
  const auto locked = dir / "locked";
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  // User 65534 must be able to pass through the parent folder. Otherwise the write would fail
  // there and the mode of "locked" would go untested.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);

  // Root writes anywhere the mode forbids; the write is made as an unprivileged user instead.
  const bool as_nobody = ::geteuid() == 0;
  // The child keeps the change of user out of the test process. It yields 0 when the write was
  // refused, 1 when it reported success and 3 when the user could not be changed.
  const int code = run_in_child([&] {
    // The group goes first: once setuid has given up root, setgid would be refused.
    if (as_nobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
    return platform::write_file(locked / "file", pattern_bytes(10)) ? 1 : 0;
  });
  if (code == 3) GTEST_SKIP() << "cannot become the unprivileged user 65534 here";
  EXPECT_EQ(code, 0) << "write_file reported success in a read-only directory";
  EXPECT_TRUE(std::filesystem::is_empty(locked));
}

TEST(WriteFile, AWriteThatFailsPartWayLeavesWhatWasThere) {
  // The file size limit makes the write fail after its first 4 KiB, as a full disk would.
  const struct {
    const char* label;
    bool previous_file;
  } cases[] = {{"no previous file", false}, {"previous file", true}};
  for (const auto& c : cases) {
    TempDir dir;
    if (c.previous_file) write_text(dir / "library.dll", "previous");
    // The limit binds the whole process and a lowered hard limit cannot be raised again without
    // privilege, hence the child. SIGXFSZ would kill it by default; ignored, the write past the
    // limit returns an error that write_file has to handle.
    const int code = run_in_child([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      // Of the 65536 bytes offered, only the first 4096 fit.
      const rlimit limit{4096, 4096};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
      return platform::write_file(dir / "library.dll", pattern_bytes(64 << 10)) ? 1 : 0;
    });
    ASSERT_NE(code, 3) << "setrlimit failed";
    EXPECT_EQ(code, 0) << c.label << ": write_file reported success";
    if (c.previous_file) {
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"library.dll"}) << c.label;
      EXPECT_EQ(read_all(dir / "library.dll"), "previous") << c.label;
    } else {
      EXPECT_TRUE(dir.entries().empty()) << c.label;
    }
  }
}

TEST(WriteFile, RefusesNamesThatAreNoFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  EXPECT_FALSE(platform::write_file(dir / "sub", pattern_bytes(4)));  // a directory
  // The missing parent folder is not created either, which the final list of entries confirms.
  EXPECT_FALSE(platform::write_file(dir / "missing" / "file", pattern_bytes(4)));
  EXPECT_FALSE(platform::write_file("", pattern_bytes(4)));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "sub"));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"sub"});
}

// Whether this file system keeps user extended attributes at all.
bool user_xattrs_supported(const std::filesystem::path& file) {
  // The probe is removed again so that the file carries no attribute of the test's own making.
  if (::setxattr(file.c_str(), "user.tavrin-probe", "1", 1, 0) != 0) return false;
  ::removexattr(file.c_str(), "user.tavrin-probe");
  return true;
}

TEST(FileAttributes, RoundTripInTheSambaAndWineTextForm) {
  TempDir dir;
  const auto file = dir / "engine.dll";
  write_text(file, "x");
  if (!user_xattrs_supported(file)) GTEST_SKIP() << "no user extended attributes here";

  EXPECT_EQ(platform::file_attributes(file), -1);
  // 0x0 is a stored value and must stay distinct from the -1 of a file without the attribute;
  // 0x80000000 covers the top bit of the 32.
  const struct {
    std::uint32_t attributes;
    const char* stored;
  } cases[] = {{0x2, "0x2"}, {0x22, "0x22"}, {0x0, "0x0"}, {0x80000000u, "0x80000000"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::set_file_attributes(file, c.attributes)) << c.stored;
    char raw[32] = {};
    // Read past the platform's own reader to check the stored form itself. The string is built
    // from the returned length, so a stored terminating zero would make "0x2" four bytes long and
    // fail.
    const ssize_t n = ::getxattr(file.c_str(), "user.DOSATTRIB", raw, sizeof raw - 1);
    EXPECT_EQ(std::string(raw, n > 0 ? static_cast<std::size_t>(n) : 0), c.stored);
    EXPECT_EQ(platform::file_attributes(file), c.attributes) << c.stored;
  }
}

TEST(FileAttributes, ReadsWhatOthersStoredAndRejectsDamage) {
  TempDir dir;
  const auto file = dir / "file";
  write_text(file, "x");
  if (!user_xattrs_supported(file)) GTEST_SKIP() << "no user extended attributes here";

  // Samba keeps the text with its terminating zero, followed by a binary record in version 4.
  const std::string samba("0x20\0\3\0\0\0\0\0\0\0", 13);
  // Reading the Samba value stops at its first zero: "0x20" gives 32 and the 8 bytes after the
  // zero are ignored. A prefix without digits, digits without a prefix and non-hexadecimal digits
  // all give -1.
  const struct {
    std::string raw;
    std::int64_t expected;
  } cases[] = {{samba, 0x20}, {"0X2", 0x2}, {"0x", -1}, {"22", -1}, {"junk", -1}, {"0xzz", -1}};
  for (const auto& c : cases) {
    // Flags of 0 create or replace, so each case overwrites the one before. Passing the size keeps
    // the zeros inside the Samba value.
    ASSERT_EQ(::setxattr(file.c_str(), "user.DOSATTRIB", c.raw.data(), c.raw.size(), 0), 0);
    EXPECT_EQ(platform::file_attributes(file), c.expected) << c.raw.c_str();
  }
}

TEST(FileAttributes, FollowNoLinkAndFailWithoutAFile) {
  TempDir dir;
  write_text(dir / "target", "x");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  if (!user_xattrs_supported(dir / "target")) GTEST_SKIP() << "no user extended attributes here";

  // Linux keeps no user attributes on a link itself, so the call fails rather than marking
  // the file the link points to.
  EXPECT_FALSE(platform::set_file_attributes(dir / "link", 0x2));
  EXPECT_EQ(platform::file_attributes(dir / "target"), -1);
  EXPECT_FALSE(platform::set_file_attributes(dir / "absent", 0x2));
  // A missing file reads the same as a file without the attribute, so -1 alone does not tell them
  // apart.
  EXPECT_EQ(platform::file_attributes(dir / "absent"), -1);
}

}  // namespace
