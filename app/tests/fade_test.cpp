// The fades and the window alpha, seen through the declared routines they call.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "effects/window_alpha.h"
#include "handlers.h"
#include "program.h"
#include "recorded_call.h"
#include "runtime/runtime.h"

// Every library the runtime opens or frees, seen by interposing the loader's two calls. The
// record is plain storage: the loader is called during the process's own teardown too.
namespace {
struct LoaderEvent {
  bool open;
  char name[48];
  void* handle;
};
struct LoaderLog {
  LoaderEvent events[64];
  std::size_t count;
  bool empty() const { return count == 0; }
  void clear() { count = 0; }
  void add(bool open, const char* name, void* handle) {
    if (count == std::size(events)) return;
    auto& e = events[count++];
    e.open = open;
    std::snprintf(e.name, sizeof e.name, "%s", name);
    e.handle = handle;
  }
};
LoaderLog loader_log;

bool is_dll(const char* name) {
  std::size_t n = name ? std::strlen(name) : 0;
  return n > 4 && std::strcmp(name + n - 4, ".dll") == 0;
}
}  // namespace

extern "C" void* dlopen(const char* name, int flags) {
  static auto real = reinterpret_cast<void* (*)(const char*, int)>(dlsym(RTLD_NEXT, "dlopen"));
  void* handle = real(name, flags);
  if (handle && is_dll(name)) loader_log.add(true, name, handle);
  return handle;
}

extern "C" int dlclose(void* handle) {
  static auto real = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_NEXT, "dlclose"));
  // Handles are reused once a library is unloaded: the latest open names this one.
  for (std::size_t i = loader_log.count; i-- > 0;)
    if (loader_log.events[i].open && loader_log.events[i].handle == handle) {
      char name[sizeof loader_log.events[i].name];
      std::memcpy(name, loader_log.events[i].name, sizeof name);
      loader_log.add(false, name, handle);
      break;
    }
  return real(handle);
}

namespace {

using tavrin::kMainWindow;
using tavrin::kSplashWindow;

// The recording library, as the runtime loaded it (privately: its symbols are not global).
void* recorder_symbol(const char* name) {
  static auto real = reinterpret_cast<void* (*)(const char*, int)>(dlsym(RTLD_NEXT, "dlopen"));
  void* library = real("user32.dll", RTLD_NOW | RTLD_NOLOAD);
  return library ? dlsym(library, name) : nullptr;
}

std::vector<RecordedCall> recorded() {
  auto get = reinterpret_cast<const RecordedCall* (*)(std::size_t*)>(
      recorder_symbol("tavrin_recorded_calls"));
  if (!get) return {};
  std::size_t n = 0;
  const RecordedCall* calls = get(&n);
  return {calls, calls + n};
}

void forget() {
  auto clear = reinterpret_cast<void (*)()>(recorder_symbol("tavrin_forget_calls"));
  if (clear) clear();
}

// The alphas written, checking that each comes as the Windows sequence: read the extended
// style, write it back with the layered bit, set the alpha.
std::vector<int> alphas(std::uint32_t handle) {
  auto calls = recorded();
  std::vector<int> out;
  EXPECT_EQ(calls.size() % 3, 0u);
  for (std::size_t i = 0; i + 2 < calls.size(); i += 3) {
    const auto &get = calls[i], &set = calls[i + 1], &layered = calls[i + 2];
    EXPECT_EQ(get.kind, RecordedCall::kGet);
    EXPECT_EQ(get.a, -20);
    EXPECT_EQ(set.kind, RecordedCall::kSet);
    EXPECT_EQ(set.a, -20);
    EXPECT_EQ(set.b, get.b | 0x80000);
    EXPECT_EQ(layered.kind, RecordedCall::kLayered);
    EXPECT_EQ(layered.a, 0);  // no colour key
    EXPECT_EQ(layered.c, 2);  // LWA_ALPHA
    EXPECT_EQ(get.hwnd, handle);
    out.push_back(layered.b);
  }
  return out;
}

class Fades : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    auto program = tavrin::describe_program();
    // The windows are loaded without their start-up handlers: the test drives the fades.
    auto nothing = [](const runtime::EventArgs&) { return runtime::HandlerResult::None; };
    program.handlers["OnMainWindowCreated"] = nothing;
    program.handlers["ShowSplash"] = nothing;
    runtime::start_up(std::move(program));
    runtime::load_window(kMainWindow);
  }
  std::uint32_t main_handle() { return runtime::window_handle(kMainWindow); }
};

TEST_F(Fades, WindowRoutinesAreFoundInUser32AtTheFirstCallOnly) {
  loader_log.clear();
  tavrin::SetWindowAlpha(main_handle(), 2, 255);
  std::vector<std::string> opened, closed;
  for (std::size_t i = 0; i < loader_log.count; ++i)
    (loader_log.events[i].open ? opened : closed).push_back(loader_log.events[i].name);
  // Each name is tried as given, then in lower case, as Windows matches names.
  auto tried = [&](const std::string& name) {
    for (const auto& o : opened)
      if (strcasecmp(o.c_str(), name.c_str()) == 0) return true;
    return false;
  };
  EXPECT_TRUE(tried("Kernel32.dll"));
  EXPECT_TRUE(tried("Gdi32.dll"));
  EXPECT_TRUE(tried("User32.dll"));
  EXPECT_FALSE(tried("Advapi32.dll"));  // the search ends at User32.dll
  // The two tried before it are freed again; User32.dll stays.
  auto freed = [&](const std::string& name) {
    for (const auto& c : closed)
      if (strcasecmp(c.c_str(), name.c_str()) == 0) return true;
    return false;
  };
  EXPECT_TRUE(freed("Kernel32.dll") || freed("kernel32.dll"));
  EXPECT_TRUE(freed("Gdi32.dll") || freed("gdi32.dll"));
  EXPECT_FALSE(freed("User32.dll") || freed("user32.dll"));

  loader_log.clear();
  tavrin::SetWindowAlpha(main_handle(), 2, 255);
  tavrin::SetWindowAlpha(main_handle(), 2, 255);
  EXPECT_TRUE(loader_log.empty()) << "looked up again: " << loader_log.events[0].name;
}

TEST_F(Fades, SetWindowAlphaByMode) {
  struct Case {
    int mode, alpha, applied;
  };
  const Case cases[] = {{1, 0, 192}, {1, 300, 192}, {2, -5, 0},  {2, 300, 255},
                        {2, 77, 77}, {0, 10, 255},  {3, 10, 255}};
  for (const auto& c : cases) {
    forget();
    tavrin::SetWindowAlpha(main_handle(), c.mode, c.alpha);
    EXPECT_EQ(alphas(main_handle()), std::vector<int>{c.applied}) << "mode " << c.mode;
  }
  // An already layered window gets its style written back unchanged.
  forget();
  tavrin::SetWindowAlpha(main_handle(), 2, 5);
  auto calls = recorded();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].b, calls[0].b);
}

// Fade-in values: the first write 0 before the show, 4n steps, a final 255.
TEST_F(Fades, FadeInSequences) {
  struct Case {
    int steps;
    std::size_t writes;                           // 1 + 4n + 1
    std::vector<std::pair<std::size_t, int>> at;  // (index into the writes, alpha)
  };
  const Case cases[] = {
      {16, 66, {{0, 0}, {1, 3}, {2, 7}, {3, 11}, {63, 251}, {64, 255}, {65, 255}}},
      {17,
       70,
       {{1, 2}, {2, 6}, {3, 10}, {4, 14}, {5, 17}, {6, 21}, {65, 243}, {68, 255}, {69, 255}}},
      {0, 6, {{0, 0}, {1, 63}, {2, 127}, {3, 191}, {4, 255}, {5, 255}}},
      {1, 6, {{0, 0}, {1, 63}, {2, 127}, {3, 191}, {4, 255}, {5, 255}}},
      {-5, 6, {{1, 63}, {4, 255}}},
      {49, 198, {{49, 62}, {196, 254}, {197, 255}}},
  };
  for (const auto& c : cases) {
    forget();
    tavrin::FadeInWindow(kMainWindow, {}, c.steps);
    auto a = alphas(main_handle());
    ASSERT_EQ(a.size(), c.writes) << "steps " << c.steps;
    for (auto [i, v] : c.at) EXPECT_EQ(a[i], v) << "steps " << c.steps << " write " << i;
    EXPECT_EQ(runtime::read(kMainWindow, runtime::prop::kVisible), 1);
  }
}

TEST_F(Fades, FadeInAboveTheClampActsAs64) {
  forget();
  tavrin::FadeInWindow(kMainWindow, {}, 100);
  auto a = alphas(main_handle());
  ASSERT_EQ(a.size(), 258u);
  for (int i = 1; i <= 256; ++i) EXPECT_EQ(a[static_cast<std::size_t>(i)], i - 1);
}

TEST_F(Fades, FadeOutSequencesEndWithTheCloseQueued) {
  struct Case {
    int steps;
    std::vector<int> head, tail;
    std::size_t writes;  // 1 + 4n
  };
  const Case cases[] = {
      {16, {255, 251, 247}, {7, 3, 0}, 65},
      {17, {255, 251, 247, 243, 239, 236, 232}, {10, 6, 2, 0}, 69},
      {0, {255, 191, 127, 63, 0}, {}, 5},
      {1, {255, 191, 127, 63, 0}, {}, 5},
  };
  for (const auto& c : cases) {
    tavrin::FadeInWindow(kSplashWindow, kMainWindow, 0);
    ASSERT_TRUE(runtime::is_created(kSplashWindow));
    auto handle = runtime::window_handle(kSplashWindow);
    forget();
    tavrin::FadeOutWindow(kSplashWindow, true, false, c.steps);
    auto a = alphas(handle);
    ASSERT_EQ(a.size(), c.writes) << "steps " << c.steps;
    EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), a.begin())) << "steps " << c.steps;
    EXPECT_TRUE(std::equal(c.tail.rbegin(), c.tail.rend(), a.rbegin())) << "steps " << c.steps;
    // Still there, shown at alpha 0, until its queued close is dispatched.
    EXPECT_TRUE(runtime::is_created(kSplashWindow));
    runtime::process_pending_events();
    EXPECT_FALSE(runtime::is_created(kSplashWindow));
  }
}

TEST_F(Fades, FadeOutWithoutFadeLeavesTheWindowOpaqueAndOpen) {
  tavrin::FadeInWindow(kSplashWindow, kMainWindow, 0);
  auto handle = runtime::window_handle(kSplashWindow);
  forget();
  tavrin::FadeOutWindow(kSplashWindow, false, false, 16);
  EXPECT_EQ(alphas(handle), std::vector<int>{255});
  runtime::process_pending_events();
  EXPECT_TRUE(runtime::is_created(kSplashWindow));
  runtime::destroy(kSplashWindow);
  runtime::process_pending_events();
}

TEST_F(Fades, FadeInLoadsAMissingTargetOwnedByACreatedOwner) {
  ASSERT_FALSE(runtime::is_created(kSplashWindow));
  tavrin::FadeInWindow(kSplashWindow, kMainWindow, 0);
  EXPECT_TRUE(runtime::is_created(kSplashWindow));
  auto first = runtime::window_handle(kSplashWindow);
  tavrin::FadeInWindow(kSplashWindow, kMainWindow, 0);  // loaded: not loaded again
  EXPECT_EQ(runtime::window_handle(kSplashWindow), first);
  runtime::destroy(kSplashWindow);
  runtime::process_pending_events();
}

}  // namespace
