// Sleeping and the end of the process.
#include <fcntl.h>

#include <atomic>
#include <climits>
#include <cstdio>

#include "fixtures/system_test_support.h"
#include "platform/system.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> signals_seen{0};
void count_signal(int) { signals_seen.fetch_add(1); }

TEST(SleepMs, SleepsTheWholeTimeThroughSignals) {
  struct sigaction action {};
  action.sa_handler = count_signal;
  action.sa_flags = 0;  // no SA_RESTART: the signal interrupts nanosleep
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  signals_seen = 0;

  const pthread_t sleeper = ::pthread_self();
  std::thread interrupter([sleeper] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::pthread_kill(sleeper, SIGUSR1);
    }
  });
  const auto start = Clock::now();
  platform::sleep_ms(120);
  const auto slept = Clock::now() - start;
  interrupter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_GE(signals_seen.load(), 1) << "no signal arrived during the sleep";
  EXPECT_GE(slept, std::chrono::milliseconds(120));
}

TEST(SleepMs, NegativeCountsAsZero) {
  // In a child with a bound, so that a negative count taken as a huge one fails the test
  // instead of hanging it.
  for (const int ms : {-1, INT_MIN, 0}) {
    EXPECT_EQ(system_test::run_in_child([ms] {
                platform::sleep_ms(ms);
                return 0;
              }),
              0)
        << ms;
  }
}

TEST(ExitProcess, FlushesStdioAndRunsNoExitHandlers) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);  // nothing leaves before the flush
    std::atexit([] { std::fputs("[atexit]", stdout); });
    std::fputs("buffered", stdout);
    platform::exit_process(-1);
  }
  ASSERT_GT(pid, 0);
  ::close(pipe_fds[1]);
  std::string output;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
  ::close(pipe_fds[0]);
  const int status = system_test::wait_child(pid);
  ASSERT_TRUE(status >= 0 && WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(output, "buffered");
}

}  // namespace
