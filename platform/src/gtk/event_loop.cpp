// initialise(), the queue of posted messages, the pump and the message loop.
//
// The queue lives beside the GLib main context of the UI thread: the pump and the loop
// dispatch both. A quit request is an entry of the queue like any message, so that a pump that
// reaches it leaves it queued for the loop.
#include "platform/event_loop.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <deque>

#include "gtk/internal.h"

namespace platform::gtk {
namespace {

struct Posted {
  Handle window = kNoHandle;
  Message message;
  bool quit = false;
  int code = 0;
};

struct LoopState {
  bool ready = false;
  bool tried = false;
  std::deque<Posted> queue;
};

LoopState& state() {
  static LoopState s;
  return s;
}

void post(Posted p) {
  state().queue.push_back(p);
  // Wake a loop that is blocked in the main context.
  g_main_context_wakeup(nullptr);
}

// Dispatches the message at the head unless it is the quit request.
bool dispatch_one_message() {
  auto& q = state().queue;
  if (q.empty() || q.front().quit) return false;
  Posted p = q.front();
  q.pop_front();
  if (auto w = find_window(p.window)) w->listener->message(p.message);
  return true;
}

// A source that is always ready (an animation, a page's busy timer) must not hold the pump
// forever: it stops after this many GLib dispatches and leaves the rest for the next pump.
constexpr int kMaxDispatchesPerPump = 10000;

}  // namespace

void run_modal_loop(const bool& done) {
  while (!done) {
    if (dispatch_one_message()) continue;
    g_main_context_iteration(nullptr, TRUE);
  }
}

bool toolkit_ready() {
  if (!state().tried) {
    // Used before initialise(): try once, so that a program without a display gets defaults.
    initialise();
  }
  return state().ready;
}

}  // namespace platform::gtk

namespace platform {

void initialise() {
  auto& s = gtk::state();
  if (s.tried) return;
  s.tried = true;
  // Absolute window positions and the X SHAPE, XTEST and opacity properties are X11 facts.
  gdk_set_allowed_backends("x11");
  gtk::install_font_aliases();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "tavrin: cannot open the X display\n");
    return;
  }
  s.ready = true;
}

void post_message(Handle window, const Message& message) { gtk::post({window, message, false, 0}); }

void post_quit(int code) { gtk::post({kNoHandle, {}, true, code}); }

void process_pending() {
  int dispatches = 0;
  for (;;) {
    bool did = false;
    while (dispatches < gtk::kMaxDispatchesPerPump && g_main_context_pending(nullptr)) {
      g_main_context_iteration(nullptr, FALSE);
      ++dispatches;
      did = true;
    }
    if (gtk::dispatch_one_message()) did = true;
    if (!did) return;
  }
}

int run_message_loop() {
  auto& q = gtk::state().queue;
  for (;;) {
    if (!q.empty()) {
      if (q.front().quit) {
        int code = q.front().code;
        q.pop_front();
        return code;
      }
      gtk::dispatch_one_message();
      continue;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
}

}  // namespace platform
