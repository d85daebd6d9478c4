// The posted-message queue beside the GLib main context: order, dropping for gone windows, the
// quit request that a pump leaves queued, nested pumps, and the blocking loop.
#include <string>
#include <vector>

#include "gtk_test_support.h"

namespace {

using namespace platform;

// Posts messages to two windows whose listeners write "name:param" into one shared log, so the log
// shows the order of dispatch across both. Tests drive the queue with process_pending() or
// run_message_loop() and compare the log; on_message runs after the entry is written, letting a
// test act from inside a dispatch.
struct Recorder : WindowListener {
  std::vector<std::string>* log = nullptr;
  std::string name;
  std::function<void(const Message&)> on_message;
  void message(const Message& m) override {
    log->push_back(name + ":" + std::to_string(m.param));
    if (on_message) on_message(m);
  }
};

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY();
    // Runs what is already pending before these windows exist, which keeps it out of the log.
    process_pending();
    for (Recorder* r : {&a_, &b_}) {
      r->log = &log_;
      WindowSpec params;
      params.title = "loop";
      params.outer = {0, 0, 10, 10};
      handles_.push_back(create_window(params, *r));
    }
    a_.name = "a";
    b_.name = "b";
  }
  void TearDown() override {
    // One test has destroyed handles_[1] already, so destroy_window gets that handle twice.
    for (Handle h : handles_) destroy_window(h);
  }
  static Message command(int id) { return {Message::Kind::Command, id}; }
  std::vector<std::string> log_;
  Recorder a_;
  Recorder b_;
  std::vector<Handle> handles_;
};

TEST_F(EventLoopTest, PumpDispatchesInOrderAndStopsAtAQueuedQuit) {
  post_message(handles_[0], command(1));
  post_message(handles_[1], command(2));
  post_quit(7);
  post_message(handles_[0], command(3));
  process_pending();
  EXPECT_EQ(log_, (std::vector<std::string>{"a:1", "b:2"}));
  process_pending();
  EXPECT_EQ(log_.size(), 2u) << "the quit request holds the queue";
  // The loop takes the quit off the queue, which frees message 3 for the next pump.
  EXPECT_EQ(run_message_loop(), 7);
  EXPECT_EQ(log_.size(), 2u) << "the loop returns at the quit, the rest stays";
  process_pending();
  EXPECT_EQ(log_.back(), "a:3");
}

TEST_F(EventLoopTest, MessagesForAGoneWindowAreDropped) {
  post_message(handles_[1], command(1));
  post_message(handles_[0], command(2));
  destroy_window(handles_[1]);
  process_pending();
  EXPECT_EQ(log_, (std::vector<std::string>{"a:2"}));
}

TEST_F(EventLoopTest, HandlerMayPumpAgainInsideADispatch) {
  a_.on_message = [&](const Message& m) {
    // Message 1 alone pumps again. A queue that put off the inner pump would log "a:1 done" before
    // "b:2".
    if (m.param != 1) return;
    post_message(handles_[1], command(2));
    process_pending();
    log_.push_back("a:1 done");
  };
  post_message(handles_[0], command(1));
  process_pending();
  EXPECT_EQ(log_, (std::vector<std::string>{"a:1", "b:2", "a:1 done"}));
}

TEST_F(EventLoopTest, LoopBlocksUntilAQuitPostedFromAnEventSource) {
  // Posted from a GLib timeout while the loop is blocked in the main context.
  struct Ctx {
    Handle target;
  } ctx{handles_[0]};
  // ctx lives on this stack frame; the source fires once and is removed before the loop returns.
  // Close is posted ahead of the quit, so "a:0" is logged first.
  g_timeout_add(
      30,
      [](gpointer data) -> gboolean {
        post_message(static_cast<Ctx*>(data)->target, {Message::Kind::Close, 0});
        post_quit(3);
        return G_SOURCE_REMOVE;
      },
      &ctx);
  EXPECT_EQ(run_message_loop(), 3);
  EXPECT_EQ(log_, (std::vector<std::string>{"a:0"}));
}

}  // namespace
