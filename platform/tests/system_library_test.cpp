// Libraries by path and by the system's search.
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "fixtures/system_test_support.h"
#include "platform/system.h"

#ifndef TAVRIN_STACK_FIXTURE
#error "the fixtures' CMakeLists names the fixtures"
#endif

namespace {

using system_test::TempDir;
using system_test::write_text;

// Whether the library is still mapped into the process.
bool still_loaded(const char* path) {
  // RTLD_NOLOAD gives a handle only for a library that is already mapped, but that handle adds a
  // reference. Without the dlclose the question itself would keep the library loaded, and later
  // checks that it was freed would fail.
  void* handle = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) ::dlclose(handle);
  return handle != nullptr;
}

std::filesystem::path origin_of(const platform::Library& library, const char* symbol) {
  Dl_info info{};
  // dladdr returns 0 when no loaded object contains the address; the result is then an empty path,
  // which equals no real folder. canonical makes the loader's name comparable, since it may be
  // relative or lead through links.
  if (::dladdr(library.symbol(symbol), &info) == 0 || info.dli_fname == nullptr) return {};
  return std::filesystem::canonical(info.dli_fname).parent_path();
}

TEST(Library, LoadsAFileAndFreesItWhenDestroyed) {
  {
    // The inner block ends the library's life before the last check, which is what makes the
    // destructor visible.
    const auto library = platform::Library::load_file(TAVRIN_STACK_FIXTURE);
    ASSERT_TRUE(library.loaded());
    EXPECT_NE(library.symbol("balanced_sum"), nullptr);
    EXPECT_EQ(library.symbol("NoSuchRoutine"), nullptr);
    EXPECT_EQ(library.symbol(nullptr), nullptr);
    EXPECT_TRUE(still_loaded(TAVRIN_STACK_FIXTURE));
  }
  EXPECT_FALSE(still_loaded(TAVRIN_STACK_FIXTURE));
}

TEST(Library, MovesOwnershipAndFreesOnReassignmentAndReset) {
  auto first = platform::Library::load_file(TAVRIN_STACK_FIXTURE);
  ASSERT_TRUE(first.loaded());
  platform::Library second = std::move(first);
  // The moved-from object is used on purpose: it must be empty and answer symbol with null instead
  // of looking up through a handle it no longer owns.
  EXPECT_FALSE(first.loaded());
  EXPECT_EQ(first.symbol("balanced_sum"), nullptr);
  EXPECT_NE(second.symbol("balanced_sum"), nullptr);

  platform::Library third;
  third = std::move(second);
  EXPECT_TRUE(third.loaded());
  // Two moves later the library must still be mapped, so neither emptied object may have released
  // it.
  EXPECT_TRUE(still_loaded(TAVRIN_STACK_FIXTURE));

  // Assigning over a loaded library frees it.
  third = platform::Library::load_by_name("user32.dll");
  ASSERT_TRUE(third.loaded());
  EXPECT_FALSE(still_loaded(TAVRIN_STACK_FIXTURE));

  // After reset the object is like one that never loaded anything, and symbol gives null even for
  // a name the library had.
  third.reset();
  EXPECT_FALSE(third.loaded());
  EXPECT_EQ(third.symbol("IsWindow"), nullptr);
}

TEST(Library, BadFilesAreNotLoaded) {
  TempDir dir;
  write_text(dir / "damaged.dll", "MZ this is no shared object");
  write_text(dir / "empty.dll", "");
  // The empty path is a case of its own: glibc's dlopen takes an empty name for the main program,
  // which would count as loaded.
  for (const auto& path : {dir / "damaged.dll", dir / "empty.dll", dir / "absent.dll", dir.path(),
                           std::filesystem::path()}) {
    EXPECT_FALSE(platform::Library::load_file(path).loaded()) << path;
  }
  // A bare name is a file in the current directory, never a search.
  EXPECT_FALSE(platform::Library::load_file("user32.dll").loaded());
}

// A library cut short, as a write that failed part-way leaves it: refused, not a fault on the
// first touch of a segment past its end.
TEST(Library, ALibraryCutShortIsNotLoaded) {
  TempDir dir;
  std::ifstream in(TAVRIN_STACK_FIXTURE, std::ios::binary);
  std::string whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Makes sure that the cuts at 64 and 1024 bytes really shorten the file.
  ASSERT_GT(whole.size(), 2048u);
  // The last size drops a single byte, so a file whose beginning is intact must be refused too.
  for (std::size_t size : {std::size_t{64}, std::size_t{1024}, whole.size() - 1}) {
    write_text(dir / "short.dll", whole.substr(0, size));
    EXPECT_FALSE(platform::Library::load_file(dir / "short.dll").loaded()) << size;
  }
  // The counterpart: a full copy loads from the same folder, so the refusals above come from the
  // missing bytes and not from the copying or the place.
  write_text(dir / "whole.dll", whole);
  EXPECT_TRUE(platform::Library::load_file(dir / "whole.dll").loaded());
}

TEST(Library, TheSearchFindsTheSystemLibrariesInThePlatformsFolderWhateverTheCase) {
  const auto reference = platform::Library::load_by_name("user32.dll");
  ASSERT_TRUE(reference.loaded()) << ::dlerror();
  Dl_info platform_info{};
  // The address of a platform function tells which loaded object holds the platform code; the
  // folder of that object is where the system libraries are expected.
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&platform::run_directory), &platform_info), 0);
  EXPECT_EQ(origin_of(reference, "IsWindow"),
            std::filesystem::canonical(platform_info.dli_fname).parent_path());

  for (const char* name : {"User32.dll", "USER32.DLL", "uSeR32.DlL"}) {
    const auto library = platform::Library::load_by_name(name);
    ASSERT_TRUE(library.loaded()) << name;
    // Equal addresses mean that each spelling led to the same mapped library and not to a second
    // copy. The reference stays loaded throughout, which keeps its address valid for the
    // comparison.
    EXPECT_EQ(library.symbol("IsWindow"), reference.symbol("IsWindow")) << name;
  }
}

TEST(Library, TheSearchPassesOverWhatIsNotThere) {
  // The last two names contain a slash and are thus paths, which the search refuses even though
  // user32.dll can be found by its bare name.
  for (const char* name : {"Advapi32.dll", "Mpr.dll", "", "lib/user32.dll", "./user32.dll"}) {
    EXPECT_FALSE(platform::Library::load_by_name(name).loaded()) << name;
  }
  // The view has 12 characters: the ten of user32.dll, a zero and an x. Cut at the zero as a C
  // string, it would find the library, so the whole length has to count.
  EXPECT_FALSE(platform::Library::load_by_name(std::string_view("user32.dll\0x", 12)).loaded());
}

// The search path of LD_LIBRARY_PATH is read when a process starts, so this case runs in a
// child started with it.
TEST(Library, TheSearchMatchesAFixtureOnTheLibraryPathWithoutRegardToCase) {
  const char* path = std::getenv("LD_LIBRARY_PATH");
  // In the child the variable already has this value, so it skips the fork and runs the checks
  // below; this is what ends the recursion.
  if (path == nullptr || std::strcmp(path, TAVRIN_SEARCH_DIR) != 0) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("LD_LIBRARY_PATH", TAVRIN_SEARCH_DIR, 1);
      ::execl("/proc/self/exe", "library_test",
              "--gtest_filter=Library.TheSearchMatchesAFixtureOnTheLibraryPathWithoutRegardToCase",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    const int status = system_test::wait_child(pid);
    ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << "the child did not end";
    // The parent checks nothing itself. The child's test run ends with 0 only if the case passed
    // there, and 127 means that execl failed.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the case failed in the child (its output is above)";
    return;
  }
  // Any spelling finds the lower-case file.
  for (const char* name : {"casefold.dll", "CaseFold.DLL", "CASEFOLD.DLL"}) {
    const auto library = platform::Library::load_by_name(name);
    ASSERT_TRUE(library.loaded()) << name;
    using Marker = int (*)();
    const auto marker = reinterpret_cast<Marker>(library.symbol("tavrin_casefold_marker"));
    ASSERT_NE(marker, nullptr) << name;
    // The value returned by the marker shows that the library found is the fixture and not another
    // of that name.
    EXPECT_EQ(marker(), 0x5eed) << name;
  }
}

TEST(Library, TheFixtureIsFoundOnlyThroughTheLibraryPath) {
  // With the fixture's folder on the path the library would rightly be found, so the opposite
  // claim can be tested only without it.
  if (std::getenv("LD_LIBRARY_PATH") != nullptr &&
      std::strcmp(std::getenv("LD_LIBRARY_PATH"), TAVRIN_SEARCH_DIR) == 0) {
    GTEST_SKIP() << "run with the fixture's folder on the library path";
  }
  EXPECT_FALSE(platform::Library::load_by_name("CaseFold.dll").loaded());
}

}  // namespace
