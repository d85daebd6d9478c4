// The task-modal message box: a GtkMessageDialog in its own loop, with every top-level of the
// program made insensitive while it is open.
#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include "gtk/internal.h"
#include "platform/dialogs.h"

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

}  // namespace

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
