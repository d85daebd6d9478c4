// What the page may do: see page_policy.h.
#include "gtk/page_policy.h"

#include <string_view>

#include "platform/system.h"

namespace platform::gtk {
namespace {

// A response the view cannot show would become a download: ignored instead, so the
// navigation simply ends.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// What is left of downloads after the response check: an <a download> link, a script's
// blob or data address. Cancelled before a byte is written.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

// Pointer lock, geolocation, notifications, media devices, the clipboard and whatever else
// WebKit asks: no.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  remove_download_entries(menu);
  return FALSE;  // show the rest
}

// A new window the page asks for: an http or https address goes to the user's default
// browser, as the program's own links do; any other scheme goes nowhere. No view of ours is
// made for it.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr) return nullptr;
  g_autofree char* scheme = g_uri_parse_scheme(uri);
  if (scheme == nullptr) return nullptr;
  const std::string_view s(scheme);
  if (s == "http" || s == "https") open_uri(uri);
  return nullptr;
}

}  // namespace

void remove_download_entries(WebKitContextMenu* menu) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        webkit_context_menu_remove(menu, item);
        break;
      default:
        break;
    }
  }
  g_list_free(items);
}

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

PagePolicy::PagePolicy(WebKitWebView* view) : view_(view) {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
}

PagePolicy::~PagePolicy() { g_signal_handlers_disconnect_by_data(view_, this); }

}  // namespace platform::gtk
