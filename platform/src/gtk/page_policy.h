// What the page may do: no downloads, no permission granted, new windows in the user's own
// browser. The page comes over plain HTTP, so anyone on the path may write it.
#pragma once

#include <webkit2/webkit2.h>

namespace platform::gtk {

// Refuses every download the context would start; once per context, before its first view.
void refuse_downloads(WebKitWebContext* context);

// Takes the entries that would save a file out of the page's context menu; the rest stay.
void remove_download_entries(WebKitContextMenu* menu);

// Connects the page rules to one view for as long as the object lives.
class PagePolicy {
 public:
  explicit PagePolicy(WebKitWebView* view);
  ~PagePolicy();
  PagePolicy(const PagePolicy&) = delete;
  PagePolicy& operator=(const PagePolicy&) = delete;

 private:
  WebKitWebView* view_;
};

}  // namespace platform::gtk
