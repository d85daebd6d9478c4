// A dead web process leaves the last frame on screen and nothing else: reload the page a few
// times, then show a page of our own that reloads on a click.
#include "gtk/web_process_recovery.h"

#include <glib.h>

namespace platform::gtk {
namespace {

// A page that keeps crashing its web process is not reloaded for ever.
constexpr std::size_t kReloadsPerWindow = 3;
constexpr std::int64_t kReloadWindowUs = 60 * G_USEC_PER_SEC;
// How long the web process may stay without answering before it counts as dead.
constexpr unsigned kUnresponsiveSeconds = 10;

constexpr const char* kStoppedText = "页面已停止响应，单击此处重新载入";

// Plain and self-contained: it loads nothing and runs no script; the link is the reload.
std::string stopped_page(const std::string& address) {
  g_autofree char* href = g_markup_escape_text(address.c_str(), -1);
  return std::string(
             "<!DOCTYPE html><html><head><meta charset='utf-8'></head>"
             "<body style='margin:0;background:#ffffff'>"
             "<a href='") +
         href +
         "' style='display:flex;align-items:center;justify-content:center;height:100vh;"
         "color:#000000;font:16px sans-serif;text-decoration:none'>" +
         kStoppedText + "</a></body></html>";
}

}  // namespace

WebProcessRecovery::WebProcessRecovery(WebKitWebView* view,
                                       std::function<void(std::string_view)> load)
    : view_(view), load_(std::move(load)) {
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
  g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed),
                   this);
}

WebProcessRecovery::~WebProcessRecovery() {
  g_signal_handlers_disconnect_by_data(view_, this);
  stop_timer(unresponsive_timer_);
  stop_timer(recover_idle_);
}

void WebProcessRecovery::stop_timer(unsigned& source) {
  if (source != 0) g_source_remove(source);
  source = 0;
}

void WebProcessRecovery::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                       gpointer data) {
  auto* self = static_cast<WebProcessRecovery*>(data);
  self->stop_timer(self->unresponsive_timer_);
  // Out of the signal: the view is still tearing down what the process left.
  if (self->recover_idle_ == 0) self->recover_idle_ = g_idle_add(on_recover, self);
}

gboolean WebProcessRecovery::on_recover(gpointer data) {
  auto* self = static_cast<WebProcessRecovery*>(data);
  self->recover_idle_ = 0;
  self->recover();
  return G_SOURCE_REMOVE;
}

void WebProcessRecovery::on_responsive_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<WebProcessRecovery*>(data);
  if (webkit_web_view_get_is_web_process_responsive(self->view_)) {
    self->stop_timer(self->unresponsive_timer_);
  } else if (self->unresponsive_timer_ == 0) {
    self->unresponsive_timer_ =
        g_timeout_add_seconds(kUnresponsiveSeconds, on_unresponsive_too_long, self);
  }
}

gboolean WebProcessRecovery::on_unresponsive_too_long(gpointer data) {
  auto* self = static_cast<WebProcessRecovery*>(data);
  self->unresponsive_timer_ = 0;
  // The termination comes back as web-process-terminated, which recovers.
  if (!webkit_web_view_get_is_web_process_responsive(self->view_))
    webkit_web_view_terminate_web_process(self->view_);
  return G_SOURCE_REMOVE;
}

void WebProcessRecovery::recover() {
  const std::int64_t now = g_get_monotonic_time();
  while (!reloads_.empty() && now - reloads_.front() >= kReloadWindowUs) reloads_.pop_front();
  if (address_.empty()) return;
  if (reloads_.size() < kReloadsPerWindow) {
    reloads_.push_back(now);
    load_(address_);
    return;
  }
  webkit_web_view_load_html(view_, stopped_page(address_).c_str(), nullptr);
}

}  // namespace platform::gtk
