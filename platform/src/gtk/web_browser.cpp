// The browser control: WebKitWebView behind platform::Browser, and the web process sandbox.
#include "gtk/web_browser.h"

#include <cstdio>
#include <string>

#include "gtk/internal.h"
#include "gtk/page_policy.h"
#include "gtk/sandbox_check.h"
#include "gtk/web_media.h"
#include "gtk/web_process_recovery.h"

namespace platform::gtk {
namespace {

// Text-only zoom levels for the sizes 0 (smallest) to 4 (largest), normal at 2.
constexpr double kTextZoom[] = {0.75, 0.875, 1.0, 1.25, 1.5};

// The sandbox can only be switched on before the context starts its first web process.
WebKitWebContext* web_context() {
  static WebKitWebContext* context = [] {
    WebKitWebContext* c = webkit_web_context_get_default();
    if (const auto obstacle = sandbox_obstacle()) {
      std::fprintf(stderr, "tavrin: %s; the web process runs without a sandbox\n",
                   obstacle->c_str());
    } else {
      webkit_web_context_set_sandbox_enabled(c, TRUE);
    }
    refuse_downloads(c);
    // The largest cache WebKit offers, with the page cache: the nearest it comes to working
    // from the cache when not connected (see WebBrowser::set_offline).
    webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_WEB_BROWSER);
    return c;
  }();
  return context;
}

}  // namespace

WebBrowser::WebBrowser(Child& child) : child_(child) {}

void WebBrowser::make_view() {
  if (view_) return;
  // Ours is a reference of its own; the GtkFixed sinks the floating one when the view is put.
  view_ = GObjectPtr<WebKitWebView>::ref(new_media_web_view(web_context()));
  WebKitSettings* settings = webkit_web_view_get_settings(view_.get());
  webkit_settings_set_zoom_text_only(settings, TRUE);
  webkit_settings_set_enable_page_cache(settings, TRUE);
  // Drawn without the GL compositor: it keeps Mesa (and LLVM, for a software renderer) out of
  // the web process and this one, a third of the memory of the whole tree, and a video plays
  // with less CPU where OpenGL is rendered in software, as it often is under X without a GPU.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_web_view_set_zoom_level(view_.get(), kTextZoom[text_size_]);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_.get(), "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_.get(), "script-dialog", G_CALLBACK(on_script_dialog), this);
  policy_ = std::make_unique<PagePolicy>(view_.get());
  recovery_ = std::make_unique<WebProcessRecovery>(view_.get(),
                                                   [this](std::string_view uri) { navigate(uri); });
  if (child_.window != nullptr)
    gtk_fixed_put(GTK_FIXED(child_.window->fixed), widget(), child_.rect.x, child_.rect.y);
  place_browser(child_);
}

WebBrowser::~WebBrowser() {
  if (view_) g_signal_handlers_disconnect_by_data(view_.get(), this);
}

void WebBrowser::navigate(std::string_view uri) {
  make_view();
  error_page_expected_ = false;
  in_error_page_ = false;
  recovery_->set_address(uri);
  webkit_web_view_load_uri(view_.get(), std::string(uri).c_str());
}

void WebBrowser::set_text_size(int size) {
  if (size < 0) size = 0;
  if (size > 4) size = 4;
  text_size_ = size;
  if (view_) webkit_web_view_set_zoom_level(view_.get(), kTextZoom[size]);
}

// WebKit has no "work from the cache when not connected" switch. The flag is kept, and the
// context runs with the cache model that keeps the most (WEBKIT_CACHE_MODEL_WEB_BROWSER, the
// page cache on), so pages it has seen come from its HTTP cache as far as their headers allow;
// a page that is not cached still fails and ends with a completed download as any failure does.
void WebBrowser::set_offline(bool offline) { offline_ = offline; }

void WebBrowser::set_silent(bool silent) { silent_ = silent; }

void WebBrowser::set_download_complete_handler(std::function<void()> handler) {
  download_complete_ = std::move(handler);
}

void WebBrowser::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->in_error_page_ = self->error_page_expected_;
    self->error_page_expected_ = false;
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (self->in_error_page_) {
    self->in_error_page_ = false;
    return;
  }
  if (self->download_complete_) {
    // The handler may replace itself; call a copy.
    auto handler = self->download_complete_;
    handler();
  }
}

gboolean WebBrowser::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                                    gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  // WebKit shows its error page for every failure except these (WebKitWebView's default
  // load-failed handler passes over them).
  bool shows_error_page =
      !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
      !g_error_matches(error, WEBKIT_POLICY_ERROR,
                       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
      !g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
  self->error_page_expected_ = shows_error_page;
  return FALSE;  // keep WebKit's error page
}

gboolean WebBrowser::on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer data) {
  // TRUE means handled: the page's alert, confirm or prompt is not shown.
  return static_cast<WebBrowser*>(data)->silent_ ? TRUE : FALSE;
}

std::unique_ptr<WebBrowser> make_browser(Child& child) {
  return std::make_unique<WebBrowser>(child);
}

void make_browser_views(TopLevel& window) {
  for (auto& c : window.children)
    if (c->browser) c->browser->make_view();
}

void place_browser(Child& child) {
  if (!child.browser || child.window == nullptr || page_places_view(child)) return;
  GtkWidget* view = child.browser->widget();
  if (view == nullptr) return;
  gtk_fixed_move(GTK_FIXED(child.window->fixed), view, child.rect.x, child.rect.y);
  int w = child.rect.width > 0 ? child.rect.width : 0;
  int h = child.rect.height > 0 ? child.rect.height : 0;
  gtk_widget_set_size_request(view, w, h);
  gtk_widget_set_visible(view, child.visible && w > 0 && h > 0);
}

}  // namespace platform::gtk

namespace platform {

Browser* browser(Handle child) {
  auto c = gtk::find_child(child);
  return c ? c->browser.get() : nullptr;
}

}  // namespace platform
