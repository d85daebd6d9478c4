// The system libraries: which names each exports, and the routines that need no window.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "fixtures/system_test_support.h"
#include "platform/system.h"

namespace {

// The table serves both ways: as the names a library must export and as those the others must not
// have. The keys are in lower case because they are compared with the file names on disk.
const std::map<std::string, std::set<std::string>>& exports() {
  static const std::map<std::string, std::set<std::string>> table = {
      {"kernel32.dll", {"Sleep", "ExitProcess", "GetTickCount"}},
      {"gdi32.dll", {"GetDeviceCaps"}},
      {"user32.dll",
       {"GetWindowLongA", "SetWindowLongA", "SetLayeredWindowAttributes", "GetSystemMetrics",
        "IsWindow", "MessageBoxA"}},
      {"shell32.dll", {"ShellExecuteA"}},
  };
  return table;
}

std::filesystem::path file_of(void* address) {
  Dl_info info{};
  // A null address or one outside every loaded object gives an empty path, so a symbol that was
  // not found fails the comparison of file names instead of crashing.
  if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

TEST(SystemLibraries, EachRoutineIsFoundInItsOwnLibraryOnly) {
  for (const auto& [library_name, names] : exports()) {
    const auto library = platform::Library::load_by_name(library_name);
    ASSERT_TRUE(library.loaded()) << library_name;
    for (const auto& [other_name, other_names] : exports()) {
      if (other_name == library_name) continue;
      for (const auto& name : other_names) {
        EXPECT_EQ(library.symbol(name.c_str()), nullptr) << name << " in " << library_name;
      }
    }
    for (const auto& name : names) {
      // Finding the name is not enough: the address must lie in the library's own file, so a
      // routine supplied by some other object does not pass.
      EXPECT_EQ(file_of(library.symbol(name.c_str())).filename(), library_name) << name;
    }
  }
}

// The dynamic symbols each library defines, as nm lists them.
std::set<std::string> defined_symbols(const std::filesystem::path& file) {
  std::set<std::string> names;
  // In the posix format each line starts with the symbol's name followed by a space, which is
  // where the name is cut below. The quotes keep a path with spaces in one piece.
  const std::string command = "nm -D --defined-only --format=posix '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const std::string name(line, std::strcspn(line, " \n"));
    // The linker's own markers of the data segment, present in some links, are no routines.
    if (name == "__bss_start" || name == "_edata" || name == "_end") continue;
    names.insert(name);
  }
  ::pclose(pipe);
  // If nm fails the set stays empty, and since each library in the table has at least one name,
  // the comparison then fails rather than passing unnoticed.
  return names;
}

TEST(SystemLibraries, ExportNothingButTheirWindowsNames) {
  if (std::system("nm --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "nm is not installed";
  for (const auto& [library_name, names] : exports()) {
    const auto library = platform::Library::load_by_name(library_name);
    ASSERT_TRUE(library.loaded()) << library_name;
    // Any exported name would do to locate the file. The set is sorted, so for kernel32.dll it is
    // ExitProcess.
    const auto file = file_of(library.symbol(names.begin()->c_str()));
    // Equality of the sets catches both a missing name and a helper that was exported by accident.
    EXPECT_EQ(defined_symbols(file), names) << file;
  }
}

// The caller states the type and nothing checks it against the real routine, so it must match the
// exported signature. A missing symbol stays null, hence the checks before each call.
template <typename Function>
Function routine(const platform::Library& library, const char* name) {
  return reinterpret_cast<Function>(library.symbol(name));
}

TEST(Kernel32, TheTickCountFollowsSleep) {
  const auto kernel32 = platform::Library::load_by_name("Kernel32.dll");
  ASSERT_TRUE(kernel32.loaded());
  const auto tick_count = routine<std::uint32_t (*)()>(kernel32, "GetTickCount");
  const auto sleep = routine<void (*)(std::uint32_t)>(kernel32, "Sleep");
  ASSERT_TRUE(tick_count && sleep);
  // With before at 0xFFFFFFF0 and the count at 14 after the wrap, the subtraction below still
  // gives 30.
  const std::uint32_t before = tick_count();
  sleep(30);
  // Unsigned difference: correct across the 49.7-day wrap as well.
  EXPECT_GE(static_cast<std::uint32_t>(tick_count() - before), 30u);
}

TEST(Kernel32, ExitProcessEndsWithTheCodeAsTheSystemShowsIt) {
  const auto kernel32 = platform::Library::load_by_name("Kernel32.dll");
  ASSERT_TRUE(kernel32.loaded());
  const auto exit_process = routine<void (*)(std::uint32_t)>(kernel32, "ExitProcess");
  ASSERT_NE(exit_process, nullptr);
  const struct {
    std::uint32_t code;
    // A parent sees only the low eight bits of an exit code, so 0xFFFFFFFF shows as 255.
    int shown;
  } cases[] = {{0, 0}, {7, 7}, {0xFFFFFFFFu, 255}};
  for (const auto& c : cases) {
    EXPECT_EQ(system_test::run_in_child([&] {
                exit_process(c.code);
                // Reached only if ExitProcess returned; 100 is none of the expected codes, so that
                // would fail the case.
                return 100;
              }),
              c.shown)
        << c.code;
  }
}

TEST(Gdi32, ReportsTheDisplayDepthOnly) {
  const auto gdi32 = platform::Library::load_by_name("Gdi32.dll");
  ASSERT_TRUE(gdi32.loaded());
  const auto caps = routine<std::int32_t (*)(std::uint32_t, std::int32_t)>(gdi32, "GetDeviceCaps");
  ASSERT_NE(caps, nullptr);
  // The depth is reported for a zero first argument, so no window is needed to ask for it.
  EXPECT_EQ(caps(0, 12), 24);  // BITSPIXEL
  EXPECT_EQ(caps(0, 14), 0);   // PLANES and the rest are not kept
}

}  // namespace
