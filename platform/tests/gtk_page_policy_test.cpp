// The page's context menu without the entries that would save a file.
#include <webkit2/webkit2.h>

#include <vector>

#include "gtk/page_policy.h"
#include "gtk_test_support.h"

namespace {

// Builds a context menu from eight stock actions, has remove_download_entries edit it in place,
// and reads the surviving actions back in menu order. The whole list is compared, so a download
// entry left behind, another entry lost or a changed order all fail the test.
TEST(PagePolicy, TheContextMenuLosesItsDownloadEntriesAndKeepsTheRest) {
  REQUIRE_DISPLAY();
  const WebKitContextMenuAction offered[] = {
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
  };
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto action : offered)
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
  platform::gtk::remove_download_entries(menu);
  std::vector<WebKitContextMenuAction> left;
  // The list belongs to the menu, so it is walked without being freed. The actions are copied out
  // here because the menu is released straight afterwards.
  for (GList* at = webkit_context_menu_get_items(menu); at != nullptr; at = at->next)
    left.push_back(
        webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(at->data)));
  g_object_unref(menu);
  EXPECT_EQ(left, (std::vector<WebKitContextMenuAction>{
                      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
                      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
                      WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
                      WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                  }));
}

}  // namespace
