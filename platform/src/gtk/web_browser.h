// The web browser control of a browser child: a WebKitWebView in the window's GtkFixed, made
// when the child's window is first shown or first sent to a page, whichever comes first.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "gtk/gobject_ptr.h"
#include "platform/browser.h"

namespace platform::gtk {

struct Child;
class PagePolicy;
class WebProcessRecovery;

class WebBrowser final : public Browser {
 public:
  // The child owns the control and outlives it.
  explicit WebBrowser(Child& child);
  ~WebBrowser() override;
  WebBrowser(const WebBrowser&) = delete;
  WebBrowser& operator=(const WebBrowser&) = delete;

  void navigate(std::string_view uri) override;
  void set_text_size(int size) override;
  void set_offline(bool offline) override;
  void set_silent(bool silent) override;
  void set_download_complete_handler(std::function<void()> handler) override;

  // Null until the view is made.
  GtkWidget* widget() const { return view_ ? GTK_WIDGET(view_.get()) : nullptr; }
  bool offline() const { return offline_; }
  // Makes the web view with the properties written so far, in the child's place; WebKit's
  // context, its sandbox check and its first processes come with the first view.
  void make_view();

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                 GError* error, gpointer self);
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);

  Child& child_;
  GObjectPtr<WebKitWebView> view_;
  std::function<void()> download_complete_;
  int text_size_ = 2;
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
