#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support/unique_fd.h"

namespace tavrin::test {

// What the server does with a request.
enum class Reply {
  Page,        // 200 with the page
  BadGateway,  // 502, as a proxy answers when it cannot reach the site
  Reset,       // the connection is reset without an answer
};

struct Request {
  std::string method;
  std::string url;  // absolute: "http://host/path" (a CONNECT gives "host:port")
  std::map<std::string, std::string> headers;  // names in lower case
};

// A small HTTP server on 127.0.0.1 that also acts as the forward proxy of the program under
// test: it answers a proxied GET for any absolute http:// address (and a plain GET) with the
// page it is given, and records every request. A single byte range ("bytes=A-" or
// "bytes=A-B") gets that part of the body, as media players ask for. CONNECT (https) is always
// refused with 502: the server speaks no TLS. Connections are served on threads of their own, as a
// browser opens some ahead of its requests.
class PageServer {
 public:
  // Throws std::system_error when it cannot listen.
  PageServer();
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string proxy_address() const;  // "http://127.0.0.1:PORT", for http_proxy

  void set_page(std::string html);
  // A page for one address (absolute URL); others get the default page.
  void set_page_for(const std::string& url, std::string html);
  // Any resource for one address: its Content-Type and its bytes.
  void set_resource_for(const std::string& url, std::string content_type, std::string body);
  void set_reply(Reply reply);

  std::vector<Request> requests() const;
  std::vector<std::string> requested_urls() const;
  // Waits until a request for url has come in; returns whether it has.
  bool wait_for_request(const std::string& url, std::chrono::milliseconds timeout) const;
  // Waits for the first request whose address starts with prefix; gives that address.
  std::optional<std::string> wait_for_request_starting(const std::string& prefix,
                                                       std::chrono::milliseconds timeout) const;

 private:
  void accept_loop(std::stop_token stop);
  void serve(UniqueFd connection, std::stop_token stop);

  UniqueFd listener_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  struct Resource {
    std::string content_type;
    std::string body;
  };
  std::string page_;
  std::map<std::string, Resource> resources_;
  Reply reply_ = Reply::Page;
  std::vector<Request> requests_;
  std::vector<std::jthread> connections_;  // guarded by mutex_
  std::jthread acceptor_;                  // last: stops first
};

}  // namespace tavrin::test
