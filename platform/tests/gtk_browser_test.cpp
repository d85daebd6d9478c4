// The browser child: its web view made at the window's first show or first navigation with
// what was written before, one download-complete per load (served, refused, and loads made by
// the page itself), and keys pre-translated once per press while the web view has the focus.
#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

#include "gtk_test_support.h"
#include "platform/browser.h"

namespace {

using gtk_test::holds_for;
using gtk_test::wait_until;
using namespace platform;

// Runs a real web view in a created window against a loopback HTTP server and compares what the
// platform layer reports with what WebKit does. The BrowserTest fixture finds the WebKitWebView
// inside the window's widget tree and counts the download-complete calls beside WebKit's own
// finished events. The page writes its keydown log into its title, which lets a test read back the
// keys that reached it. Counts run on through a test, so the order of the loads matters.
const char kPage[] =
    "<html><head><title>start</title></head><body><a id=l href='/second'>next</a><script>"
    "var log=[];document.addEventListener('keydown',function(e){log.push(e.key);"
    "document.title=log.join('|');});</script></body></html>";

// A small HTTP server on 127.0.0.1 that answers every request with kPage.
class PageServer {
 public:
  // The system picks a free port. Up to two connections are served at once on worker threads, so
  // serve() runs outside the test's thread.
  PageServer() {
    service_ = G_SOCKET_SERVICE(g_threaded_socket_service_new(2));
    port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, nullptr);
    g_signal_connect(service_, "run", G_CALLBACK(serve), this);
    g_socket_service_start(service_);
  }
  ~PageServer() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }
  std::string uri(const char* path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int requests() const { return requests_; }

 private:
  static gboolean serve(GThreadedSocketService*, GSocketConnection* connection, GObject*,
                        gpointer data) {
    auto* self = static_cast<PageServer*>(data);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    std::string request;
    char buffer[1024];
    // The headers may arrive in pieces, so reading goes on to the blank line that ends them. A
    // peer that closes earlier, or a read error, leaves the request uncounted and unanswered.
    while (request.find("\r\n\r\n") == std::string::npos) {
      gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) return FALSE;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // Counted before the answer goes out, so a page that has loaded is already included in
    // requests().
    ++self->requests_;
    std::string body = kPage;
    std::string response =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    g_output_stream_write_all(out, response.data(), response.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return FALSE;
  }
  GSocketService* service_ = nullptr;
  guint16 port_ = 0;
  std::atomic<int> requests_{0};
};

// A local port on which nothing listens.
int refused_port() {
  // Binding to a free port and closing it again yields a number that was valid a moment ago and
  // now refuses connections.
  GSocketListener* listener = g_socket_listener_new();
  guint16 port = g_socket_listener_add_any_inet_port(listener, nullptr, nullptr);
  g_socket_listener_close(listener);
  g_object_unref(listener);
  return port;
}

// Searches depth first and stops at the first match. A null widget fails both type checks and
// gives null, so a window that was not found ends in the fixture's assertion.
WebKitWebView* find_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l != nullptr && found == nullptr; l = l->next) {
    found = find_web_view(GTK_WIDGET(l->data));
  }
  // The list belongs to the caller, the widgets in it do not.
  g_list_free(children);
  return found;
}

// Records each reported key and consumes Escape alone; the other keys pass on to the page.
struct Keys : WindowListener {
  std::vector<Key> seen;
  Disposition key_press(Key k, unsigned) override {
    seen.push_back(k);
    return k == Key::Escape ? Disposition::Consume : Disposition::Pass;
  }
};

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY();
    // The test's server is local; a proxy the environment names must not be asked for it.
    g_setenv("no_proxy", "127.0.0.1", TRUE);
    WindowSpec params;
    params.title = "browser";
    params.outer = {50, 50, 400, 300};
    window_ = create_window(params, keys_);
    ChildSpec child;
    child.kind = ChildKind::Browser;
    child.rect = {0, 20, 400, 280};
    child_ = create_child(window_, child, child_listener_);
    ASSERT_NE(browser(child_), nullptr);
    browser(child_)->set_download_complete_handler([this] { ++completions_; });
  }
  WebKitWebView* find_view() const {
    return find_web_view(GTK_WIDGET(gtk_test::gtk_window_titled("browser")));
  }
  // Shows the window and watches the web view that the show made.
  bool show() {
    if (!gtk_test::show_and_wait(window_, "browser")) return false;
    view_ = find_view();
    if (view_ == nullptr) return false;
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                       if (e == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(data);
                     }),
                     &raw_finishes_);
    return true;
  }
  void TearDown() override {
    if (view_) g_signal_handlers_disconnect_by_data(view_, &raw_finishes_);
    destroy_window(window_);
  }
  std::string title() const {
    const char* t = webkit_web_view_get_title(view_);
    return t != nullptr ? t : "";
  }
  Keys keys_;
  ChildListener child_listener_;
  Handle window_ = kNoHandle;
  Handle child_ = kNoHandle;
  WebKitWebView* view_ = nullptr;
  int completions_ = 0;
  int raw_finishes_ = 0;
};

TEST_F(BrowserTest, TheViewComesWithTheFirstShowAndTakesWhatWasWrittenBefore) {
  browser(child_)->set_text_size(0);
  set_window_rect(child_, {10, 30, 200, 100});
  EXPECT_EQ(find_view(), nullptr) << "a hidden window holds no web view yet";
  ASSERT_TRUE(show());
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view_), 0.75);
  int width = 0, height = 0;
  gtk_widget_get_size_request(GTK_WIDGET(view_), &width, &height);
  EXPECT_EQ(width, 200);
  EXPECT_EQ(height, 100);
  browser(child_)->set_text_size(4);
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view_), 1.5);
}

TEST_F(BrowserTest, NavigatingAWindowNeverShownMakesTheViewAndReportsTheLoad) {
  PageServer server;
  browser(child_)->navigate(server.uri());
  ASSERT_TRUE(wait_until([&] { return completions_ == 1; }, 20000));
  EXPECT_NE(find_view(), nullptr);
  EXPECT_EQ(server.requests(), 1);
}

TEST_F(BrowserTest, DownloadCompleteOncePerLoadServedRefusedOrFromThePage) {
  PageServer server;
  ASSERT_TRUE(show());
  browser(child_)->navigate(server.uri());
  ASSERT_TRUE(wait_until([&] { return completions_ == 1; }, 20000));
  EXPECT_TRUE(wait_until([&] {
    const char* title = webkit_web_view_get_title(view_);
    return title != nullptr && std::string(title) == "start";
  }));

  // A refused connection: load-failed, a finish, then WebKit's error page finishes once more.
  browser(child_)->navigate("http://127.0.0.1:" + std::to_string(refused_port()) + "/");
  ASSERT_TRUE(wait_until([&] { return raw_finishes_ == 3; }, 20000))
      << "raw finishes " << raw_finishes_;
  EXPECT_EQ(completions_, 2) << "the error page is part of the failed navigation";

  // A load the page starts itself reports too.
  browser(child_)->navigate(server.uri());
  ASSERT_TRUE(wait_until([&] { return completions_ == 3; }, 20000));
  webkit_web_view_evaluate_javascript(view_, "document.getElementById('l').click()", -1, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(wait_until([&] { return completions_ == 4; }, 20000));
  EXPECT_EQ(server.requests(), 3);
  EXPECT_TRUE(holds_for([&] { return completions_ == 4 && raw_finishes_ == 5; }, 300));
}

TEST_F(BrowserTest, KeysArePreTranslatedOncePerPressAndEscapeNeverReachesThePage) {
  PageServer server;
  ASSERT_TRUE(show());
  browser(child_)->navigate(server.uri());
  ASSERT_TRUE(wait_until([&] { return completions_ == 1; }, 20000));
  GtkWindow* window = gtk_test::gtk_window_titled("browser");
  gtk_window_present(window);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  ASSERT_TRUE(wait_until([&] { return gtk_window_is_active(window); }));

  // The page takes "a" and does not consume it: it comes back to the top-level, unreported.
  gtk_test::key(XK_a);
  ASSERT_TRUE(wait_until([&] { return title() == "a"; }));
  EXPECT_TRUE(holds_for([&] { return keys_.seen.size() == 1; }, 300));
  EXPECT_EQ(keys_.seen, (std::vector<Key>{Key::Other}));

  gtk_test::key(XK_Escape);
  ASSERT_TRUE(wait_until([&] { return keys_.seen.size() == 2; }));
  gtk_test::key(XK_Return);
  ASSERT_TRUE(
      wait_until([&] { return std::string(webkit_web_view_get_title(view_)) == "a|Enter"; }));
  EXPECT_TRUE(holds_for([&] { return keys_.seen.size() == 3; }, 300));
  EXPECT_EQ(keys_.seen, (std::vector<Key>{Key::Other, Key::Escape, Key::Enter}));
}

}  // namespace
