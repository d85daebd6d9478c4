// Brings the page back when the view's web process dies or stops answering.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace platform::gtk {

class WebProcessRecovery {
 public:
  // load starts a navigation to an address, the way the control's own navigate does.
  WebProcessRecovery(WebKitWebView* view, std::function<void(std::string_view)> load);
  ~WebProcessRecovery();
  WebProcessRecovery(const WebProcessRecovery&) = delete;
  WebProcessRecovery& operator=(const WebProcessRecovery&) = delete;

  // The address a recovery loads again: the last one the control was sent to.
  void set_address(std::string_view uri) { address_ = uri; }

 private:
  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer self);
  static void on_responsive_changed(GObject* view, GParamSpec* spec, gpointer self);
  static gboolean on_unresponsive_too_long(gpointer self);
  static gboolean on_recover(gpointer self);
  void recover();
  void stop_timer(unsigned& source);

  WebKitWebView* view_;
  std::function<void(std::string_view)> load_;
  std::string address_;
  std::deque<std::int64_t> reloads_;  // monotonic microseconds of the recent reloads
  unsigned unresponsive_timer_ = 0;
  unsigned recover_idle_ = 0;
};

}  // namespace platform::gtk
