// The checked call through the fixture's routines with known effects on the stack pointer.
#include <gtest/gtest.h>

#include <array>

#include "platform/system.h"

#ifndef TAVRIN_STACK_FIXTURE
#error "the fixtures' CMakeLists names the stack fixture"
#endif

namespace {

class CheckedCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = platform::Library::load_file(TAVRIN_STACK_FIXTURE);
    ASSERT_TRUE(library_.loaded()) << TAVRIN_STACK_FIXTURE;
  }
  void* routine(const char* name) {
    void* address = library_.symbol(name);
    EXPECT_NE(address, nullptr) << name;
    return address;
  }
  platform::Library library_;
};

#if defined(__x86_64__)

TEST_F(CheckedCallTest, PassesEveryArgumentRegisterAndReturnsTheResult) {
  const struct {
    std::vector<std::intptr_t> arguments;
    std::intptr_t expected;  // a + 2b + 4c + 8d + 16e + 32f
  } cases[] = {
      {{}, 0},
      {{1}, 1},
      {{1, 1, 1, 1, 1, 1}, 63},
      {{0, 0, 0, 0, 0, 1}, 32},
      {{-7, 0, 0, 0, 0, 0}, -7},
      {{INTPTR_MAX / 64, 0, 0, 0, 0, 1}, INTPTR_MAX / 64 + 32},
  };
  for (const auto& c : cases) {
    const auto call = platform::call_checked(routine("balanced_sum"), c.arguments);
    EXPECT_EQ(call.result, c.expected) << c.arguments.size() << " arguments";
    EXPECT_TRUE(call.stack_balanced);
  }
}

TEST_F(CheckedCallTest, AMovedStackPointerIsReportedAndRepaired) {
  const std::array<std::intptr_t, 2> two = {40, 2};
  const auto removed = platform::call_checked(routine("removes_one_word"), two);
  EXPECT_EQ(removed.result, 42);
  EXPECT_FALSE(removed.stack_balanced);

  const std::array<std::intptr_t, 1> one = {-5};
  const auto left = platform::call_checked(routine("leaves_one_word"), one);
  EXPECT_EQ(left.result, -5);
  EXPECT_FALSE(left.stack_balanced);

  // The caller's frame survived both: a balanced call after them still works.
  const std::array<std::intptr_t, 3> three = {1, 2, 3};
  const auto after = platform::call_checked(routine("balanced_sum"), three);
  EXPECT_EQ(after.result, 1 + 4 + 12);
  EXPECT_TRUE(after.stack_balanced);
}

// Called at stack depths of either parity, so that an alignment that only happens to hold at
// one depth shows.
std::intptr_t misalignment_at_depth(void* routine, int depth) {
  volatile char pad[8] = {};
  if (depth > 0) return misalignment_at_depth(routine, depth - 1) + pad[0];
  return platform::call_checked(routine, {}).result;
}

TEST_F(CheckedCallTest, TheRoutineGetsAnAlignedStack) {
  void* address = routine("stack_misalignment");
  for (int depth = 0; depth < 4; ++depth) {
    EXPECT_EQ(misalignment_at_depth(address, depth), 0) << "depth " << depth;
  }
}

#endif

TEST(CheckedCallDeathTest, MoreThanSixArgumentsIsAFaultOfTheCaller) {
  const std::array<std::intptr_t, 7> seven = {};
  EXPECT_DEATH(platform::call_checked(reinterpret_cast<void*>(&platform::sleep_ms), seven),
               "more than six arguments");
}

}  // namespace
