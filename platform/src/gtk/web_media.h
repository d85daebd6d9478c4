// What the page's media may do in the browser control: play as the page asks, sound included,
// and take the whole screen in full screen, which Esc leaves.
#pragma once

#include <webkit2/webkit2.h>

#include "gtk/internal.h"

namespace platform::gtk {

// A web view (a floating reference) whose page starts its media as it asks, with sound and
// without a click; autoplay is the one website policy that differs from WebKit's defaults.
WebKitWebView* new_media_web_view(WebKitWebContext* context);

// Follows the view's full-screen requests: the page covers the screen, and the window goes
// back to its rectangle, strip and layout when the page leaves full screen.
void follow_page_fullscreen(WebKitWebView* view);

// Whether the window's geometry belongs to a page in full screen, from the request until the
// window is back at its rectangle: its moves and size changes are then not the program's to
// hear. Called with each settled rectangle of the window.
bool page_holds_geometry(TopLevel& window);

// Whether the browser child's view is placed by the page's full screen rather than by the
// child's rectangle.
bool page_places_view(const Child& child);

// Esc while a page holds the window in full screen belongs to the page, which leaves full
// screen; true when that is so (the view then has the focus, and the key goes on to it).
bool page_takes_escape(TopLevel& window);

}  // namespace platform::gtk
