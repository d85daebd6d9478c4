// The task-modal message box: a GtkMessageDialog in its own loop, with every top-level of the
// program made insensitive while it is open. Like a task-modal box it has a task-bar entry of
// its own, and an activation of any window of the program while it is open brings the box
// forward with the keyboard, so that it cannot be lost behind a window that takes no input.
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "gtk/internal.h"
#include "platform/dialogs.h"

// After the platform's headers: Xlib's macros (None, Cursor) would clash with their names.
#include <gdk/gdkx.h>

namespace platform {
namespace {

constexpr unsigned kIconMask = 0xF0;
constexpr unsigned kIconExclamation = 0x30;
constexpr unsigned kIconInformation = 0x40;
constexpr unsigned kButtonMask = 0x0F;

GtkMessageType message_type(unsigned style) {
  switch (style & kIconMask) {
    case kMbIconStop:
      return GTK_MESSAGE_ERROR;
    case kMbIconQuestion:
      return GTK_MESSAGE_QUESTION;
    case kIconExclamation:
      return GTK_MESSAGE_WARNING;
    case kIconInformation:
      return GTK_MESSAGE_INFO;
    default:
      return GTK_MESSAGE_OTHER;
  }
}

// Disables every top-level for its lifetime and gives each back its own state.
class ProgramDisabled {
 public:
  ProgramDisabled() {
    for (Handle h : top_level_windows()) {
      saved_.emplace_back(h, is_enabled(h));
      set_enabled(h, false);
    }
  }
  ~ProgramDisabled() {
    for (auto& [h, enabled] : saved_) set_enabled(h, enabled);  // gone ones are ignored
  }
  ProgramDisabled(const ProgramDisabled&) = delete;
  ProgramDisabled& operator=(const ProgramDisabled&) = delete;

 private:
  std::vector<std::pair<Handle, bool>> saved_;
};

// The boxes open now, the newest last: a box opened inside another's loop lies over it.
std::vector<GtkWidget*>& open_boxes() {
  static std::vector<GtkWidget*> boxes;
  return boxes;
}

class OpenBox {
 public:
  explicit OpenBox(GtkWidget* box) : box_(box) { open_boxes().push_back(box); }
  ~OpenBox() { std::erase(open_boxes(), box_); }
  OpenBox(const OpenBox&) = delete;
  OpenBox& operator=(const OpenBox&) = delete;

 private:
  GtkWidget* box_;
};

}  // namespace

namespace gtk {

bool present_open_box() {
  if (open_boxes().empty()) return false;
  GtkWidget* box = open_boxes().back();
  GdkWindow* gdk = gtk_widget_get_window(box);
  if (gdk == nullptr || !gtk_widget_get_mapped(box)) return false;
  // A fresh server time: a window manager that prevents focus stealing honours a request
  // that is not older than the user's last action.
  gtk_window_present_with_time(GTK_WINDOW(box), gdk_x11_get_server_time(gdk));
  return true;
}

}  // namespace gtk

int message_box(std::string_view text, std::string_view caption, unsigned style) {
  if (!gtk::toolkit_ready()) return 0;
  bool with_cancel = (style & kButtonMask) == kMbOkCancel;
  std::string body(text);
  // Not a GTK modal dialog: its grab would hold back the close requests that reach the
  // program's (disabled) windows from outside while the box is open, which must be handled.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, message_type(style),
                                             GTK_BUTTONS_NONE, "%s", body.c_str());
  auto owned = gtk::GObjectPtr<GtkWidget>::ref(dialog);
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(caption).c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
  if (with_cancel) gtk_dialog_add_button(GTK_DIALOG(dialog), "取消", GTK_RESPONSE_CANCEL);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // GtkMessageDialog leaves itself out of the task bar; a box with no owner has an entry.
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(dialog), FALSE);
  // Without a window manager nobody gives the box the keyboard; asking for the focus once it is
  // mapped works with one and without (GDK then sets the input focus itself).
  g_signal_connect(dialog, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) {
                     gtk_window_present(GTK_WINDOW(w));
                     return FALSE;
                   }),
                   nullptr);
  struct Answer {
    gint response = GTK_RESPONSE_NONE;
    bool done = false;
  } answer;
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
                     auto* a = static_cast<Answer*>(data);
                     a->response = response;
                     a->done = true;
                   }),
                   &answer);
  {
    ProgramDisabled disabled;
    OpenBox open(dialog);
    gtk_widget_show(dialog);
    gtk::run_modal_loop(answer.done);
  }
  gint response = answer.response;
  gtk_widget_destroy(dialog);
  if (response == GTK_RESPONSE_OK) return kIdOk;
  // Esc, the close box, or the box going away otherwise.
  return with_cancel ? kIdCancel : kIdOk;
}

}  // namespace platform
