// The web browser control of a browser child: a WebKitWebView in the window's GtkFixed.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "gtk/gobject_ptr.h"
#include "platform/browser.h"

namespace platform::gtk {

class PagePolicy;
class WebProcessRecovery;

class WebBrowser final : public Browser {
 public:
  WebBrowser();
  ~WebBrowser() override;
  WebBrowser(const WebBrowser&) = delete;
  WebBrowser& operator=(const WebBrowser&) = delete;

  void navigate(std::string_view uri) override;
  void set_text_size(int size) override;
  void set_offline(bool offline) override;
  void set_silent(bool silent) override;
  void set_download_complete_handler(std::function<void()> handler) override;

  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  bool offline() const { return offline_; }

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                 GError* error, gpointer self);
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);

  GObjectPtr<WebKitWebView> view_;
  std::function<void()> download_complete_;
  bool offline_ = false;
  bool silent_ = false;
  // WebKit answers an unhandled failed load with its own error page, whose load finishes once
  // more; that load belongs to the failed navigation and is not reported again.
  bool error_page_expected_ = false;
  bool in_error_page_ = false;
  // After the view: they let go of it first.
  std::unique_ptr<PagePolicy> policy_;
  std::unique_ptr<WebProcessRecovery> recovery_;
};

}  // namespace platform::gtk
