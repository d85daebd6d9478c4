// The user-interface thread's message queue, pump and loop.
#pragma once

#include "platform/geometry.h"
#include "platform/window.h"

namespace platform {

// Prepares the toolkit, the fonts and the web engine. Call once, first.
void initialise();

// Queues a message for a window; it is dispatched to the window's listener by the pump or the
// loop, and dropped when the window is gone by then.
void post_message(Handle window, const Message& message);
// Queues the quit request that ends run_message_loop.
void post_quit(int code);
// Dispatches every event and posted message that is ready, paint requests and input included,
// until nothing is ready or the next posted message is the quit request, which stays queued.
void process_pending();
// Runs until the quit request is dispatched; returns its code.
int run_message_loop();

}  // namespace platform
