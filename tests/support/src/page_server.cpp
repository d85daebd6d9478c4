/*
 * Runs a small HTTP server on the loopback address that answers requests, sent directly or as to a
 * proxy, with pages a test has set, and logs each request whose head it can parse. One thread
 * polls the listener and starts a thread per connection, which reads one request, logs it, wakes
 * waiting callers, replies and closes. Pages, reply mode, log and the list of connection threads
 * are shared under one mutex. The threads look for a stop request between short polls, which lets
 * the destructor join them.
 */
#include "test_support/page_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <system_error>

namespace tavrin::test {
namespace {

constexpr int kPollSliceMs = 50;  // how soon a stop request is noticed
// Covers the whole head, not each read, so a client that trickles single bytes is still cut off.
constexpr auto kRequestTimeout = std::chrono::seconds(10);
// Tested before each read, so a head can pass it by at most one 4096-byte buffer.
constexpr size_t kMaxHeaderBytes = 64 * 1024;

std::string lower(std::string text) {
  // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
  // char may hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Reads up to the end of the request head; nothing on a closed connection, a timeout or stop.
std::optional<std::string> read_head(int fd, const std::stop_token& stop) {
  std::string head;
  const auto deadline = std::chrono::steady_clock::now() + kRequestTimeout;
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (stop.stop_requested() || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    if (head.size() > kMaxHeaderBytes) return std::nullopt;
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, kPollSliceMs);
    if (ready < 0 && errno != EINTR) return std::nullopt;
    // Zero is a slice that ran out and a negative value here is EINTR; both go back to check stop
    // and the deadline.
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    head.append(buffer, static_cast<size_t>(n));
  }
  // Bytes after the blank line, such as a request body, are dropped.
  return head.substr(0, head.find("\r\n\r\n"));
}

// Splits the request line at its first two spaces: "GET /a HTTP/1.1" has them at 3 and 6, giving
// method "GET" and URL "/a". With fewer than two spaces it returns nothing, which serve answers
// with 400.
std::optional<Request> parse_head(const std::string& head) {
  Request request;
  size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const auto space1 = first.find(' ');
  const auto space2 = first.find(' ', space1 + 1);
  if (space1 == std::string::npos || space2 == std::string::npos) return std::nullopt;
  request.method = first.substr(0, space1);
  request.url = first.substr(space1 + 1, space2 - space1 - 1);
  while (line_end != std::string::npos) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    // On the last line line_end is npos; the huge count that results is cut by substr to the end
    // of the head.
    const std::string line = head.substr(start, line_end - start);
    const auto colon = line.find(':');
    // line_end has already moved on, so skipping a line without a colon still makes progress.
    if (colon == std::string::npos) continue;
    // Names are stored in lower case because later lookups use "host" and "range". A repeated
    // header keeps its last value.
    request.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
  }
  // A request sent to the server directly names only the path; record it in full like the
  // proxied ones.
  if (!request.url.empty() && request.url.front() == '/')
    request.url = "http://" + request.headers["host"] + request.url;
  return request;
}

// Loops because send may take only part of the data. A failure ends it silently: the client has
// gone and nobody is left to tell.
void send_all(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

enum class Body { Send, Omit };  // a HEAD request gets the head alone

constexpr const char* kHtml = "text/html; charset=utf-8";

// Content-Length gives the size of body even when the body is omitted, as a HEAD reply should.
// Each line in extra_headers must end with its own "\r\n".
std::string response(int status, const char* reason, const std::string& body,
                     Body send = Body::Send, const std::string& content_type = kHtml,
                     const std::string& extra_headers = {}) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nAccept-Ranges: bytes\r\n" +
         extra_headers + "Cache-Control: no-store\r\nConnection: close\r\n\r\n" +
         (send == Body::Send ? body : std::string());
}

// The first and last byte of a single range "bytes=A-" or "bytes=A-B" within a body of size
// bytes; nothing for any other form, or a range that starts past the end.
std::optional<std::pair<size_t, size_t>> byte_range(const std::string& header, size_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit) || header.find(',') != std::string::npos) return std::nullopt;
  const auto dash = header.find('-');
  // A dash right after the unit is the suffix form "bytes=-5", which is not supported.
  if (dash == std::string::npos || dash == kUnit.size()) return std::nullopt;
  try {
    const size_t first = std::stoull(header.substr(kUnit.size(), dash - kUnit.size()));
    // With size 10, "bytes=2-" gives 2 to 9, "bytes=2-5" gives 2 to 5 and "bytes=2-50" is cut to 2
    // to 9.
    size_t last = size == 0 ? 0 : size - 1;
    if (dash + 1 < header.size())
      last = std::min(last, size_t{std::stoull(header.substr(dash + 1))});
    // An empty body ends here too, since any first is >= 0.
    if (first >= size || first > last) return std::nullopt;
    return std::pair{first, last};
  } catch (const std::exception&) {
    // stoull throws on text without a leading number and on overflow; serve then sends the whole
    // body.
    return std::nullopt;
  }
}

}  // namespace

PageServer::PageServer() : page_("<!DOCTYPE html><html><body></body></html>") {
  listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // the system picks a free port
  if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_.get(), 64) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot listen on 127.0.0.1");
  socklen_t length = sizeof address;
  // Reads back the port the system chose, which proxy_address needs.
  getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, once the listener is ready and the port is known.
  acceptor_ = std::jthread([this](std::stop_token stop) { accept_loop(stop); });
}

PageServer::~PageServer() {
  acceptor_.request_stop();
  // Joined before the list is taken, so no connection can be added afterwards.
  acceptor_.join();
  std::vector<std::jthread> connections;
  {
    std::lock_guard lock(mutex_);
    // The threads are moved out and joined without the lock, because serve takes the same mutex
    // and would otherwise block the join.
    connections.swap(connections_);
  }
  // jthread's destructor asks each to stop and joins it.
}

std::string PageServer::proxy_address() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void PageServer::set_page(std::string html) {
  std::lock_guard lock(mutex_);
  page_ = std::move(html);
}

void PageServer::set_page_for(const std::string& url, std::string html) {
  set_resource_for(url, kHtml, std::move(html));
}

void PageServer::set_resource_for(const std::string& url, std::string content_type,
                                  std::string body) {
  std::lock_guard lock(mutex_);
  resources_[url] = {std::move(content_type), std::move(body)};
}

void PageServer::set_reply(Reply reply) {
  std::lock_guard lock(mutex_);
  reply_ = reply;
}

std::vector<Request> PageServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> PageServer::requested_urls() const {
  std::vector<std::string> urls;
  for (const auto& request : requests()) urls.push_back(request.url);
  return urls;
}

// Looks through the whole log, so a request that came before the call counts at once. Returns
// false if the timeout passes without a match.
bool PageServer::wait_for_request(const std::string& url, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return std::any_of(requests_.begin(), requests_.end(),
                       [&](const Request& request) { return request.url == url; });
  });
}

// Returns the earliest logged URL with the prefix, or nothing after the timeout.
std::optional<std::string> PageServer::wait_for_request_starting(
    const std::string& prefix, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& request : requests_) {
      if (request.url.starts_with(prefix)) {
        found = request.url;
        return true;
      }
    }
    return false;
  });
  return found;
}

void PageServer::accept_loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd entry{listener_.get(), POLLIN, 0};
    if (poll(&entry, 1, kPollSliceMs) <= 0) continue;
    UniqueFd connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) continue;
    std::lock_guard lock(mutex_);
    // The raw descriptor is handed to the new thread, which wraps it again, so the connection
    // closes when serve returns.
    connections_.emplace_back([this, fd = connection.release()](std::stop_token connection_stop) {
      serve(UniqueFd(fd), connection_stop);
    });
  }
}

void PageServer::serve(UniqueFd connection, std::stop_token stop) {
  const auto head = read_head(connection.get(), stop);
  if (!head) return;
  auto request = parse_head(*head);
  if (!request) {
    send_all(connection.get(), response(400, "Bad Request", ""));
    return;
  }
  Reply reply;
  Resource resource{kHtml, {}};
  {
    std::lock_guard lock(mutex_);
    // Logged before the reply goes out, so a client that has its answer can rely on finding its
    // request in the log.
    requests_.push_back(*request);
    // CONNECT asks for a tunnel, which this server does not offer, so it is refused whatever reply
    // is set.
    reply = request->method == "CONNECT" ? Reply::BadGateway : reply_;
    const auto found = resources_.find(request->url);
    // Copied under the lock, so a slow client does not hold up the setters or other connections
    // while its reply is sent.
    resource = found != resources_.end() ? found->second : Resource{kHtml, page_};
  }
  changed_.notify_all();
  switch (reply) {
    case Reply::Page: {
      const Body send = request->method == "HEAD" ? Body::Omit : Body::Send;
      const auto range = request->headers.contains("range")
                             ? byte_range(request->headers["range"], resource.body.size())
                             : std::nullopt;
      if (range) {
        // Both ends are inclusive: 2 to 5 of 10 bytes sends substr(2, 4) with "Content-Range:
        // bytes 2-5/10".
        const auto [first, last] = *range;
        send_all(
            connection.get(),
            response(206, "Partial Content", resource.body.substr(first, last - first + 1), send,
                     resource.content_type,
                     "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                         "/" + std::to_string(resource.body.size()) + "\r\n"));
      } else {
        send_all(connection.get(), response(200, "OK", resource.body, send, resource.content_type));
      }
      break;
    }
    case Reply::BadGateway:
      send_all(connection.get(), response(502, "Bad Gateway", "<html><body>502</body></html>"));
      break;
    case Reply::Reset: {
      // A zero linger time makes close send RST instead of an orderly end.
      linger abort{1, 0};
      // Only sets the option; the close itself comes when connection goes out of scope.
      setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      break;
    }
  }
}

}  // namespace tavrin::test
