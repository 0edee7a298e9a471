// velmora-preview: the compiled-in asset table served over HTTP on 127.0.0.1, with the same
// answers as the desktop host (its own http://127.0.0.1:PORT origin stands in for the
// application origin). Used by the browser tests and for looking at the front end in a browser.
//
//   velmora-preview [--port N] [--site ORIGIN]
//
// N = 0 picks a free port; default 8470. ORIGIN replaces the compiled-in maker's site origin
// (page policy and the store's addresses), for pointing the store at a local stand-in.
//
// The first line on standard output is the base URL. Runs until killed.

#include "asset_table.h"
#include "serve.h"
#include "velmora/config.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

// The origins passed to answer_request for every request: set once in main before the accept loop
// starts any connection thread, and only read after that.
velmora::PolicyOrigins g_origins;

// Loops until every byte is sent, resuming after partial sends and EINTR; any other error or a
// zero-byte send returns false. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// ASCII case-insensitive comparison for header names and values; strings of different lengths
// never match.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Strips spaces and tabs at both ends and a trailing carriage return, so " close\r" becomes
// "close".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Reason phrase for the status line; any status not listed here is sent as "Error", e.g. "500
// Error".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

// An answer with an empty body, for the errors the connection loop detects itself.
void send_simple(int fd, int status, bool keep_alive) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                  "\r\nContent-Length: 0\r\nConnection: " + (keep_alive ? "keep-alive" : "close") +
                  "\r\n\r\n";
  send_all(fd, r);
}

// One connection: HTTP/1.1 requests in sequence until the client closes, asks to close,
// sends something malformed or stays idle for 30 s.
void serve_connection(int fd) {
  // With the receive time-out, a recv on an idle connection fails, which ends the connection
  // below. TCP_NODELAY sends each answer at once instead of holding small writes back.
  timeval idle{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Bytes received past the current request stay in buffer and begin the next request, so
  // pipelined requests are served in order.
  std::string buffer;
  char chunk[16384];
  for (;;) {
    size_t head_end;
    // Reads until a blank line ends the head. A head that is still unfinished past 64 KiB gets 431
    // and the connection is dropped.
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > 64 * 1024) {
        send_simple(fd, 431, false);
        ::close(fd);
        return;
      }
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd);
        return;
      }
      buffer.append(chunk, static_cast<size_t>(n));
    }
    // The head is copied out and removed with its terminator, so buffer now begins at the body, if
    // any.
    const std::string head = buffer.substr(0, head_end);
    buffer.erase(0, head_end + 4);

    const size_t line_end = head.find("\r\n");
    const std::string_view request_line = std::string_view(head).substr(0, line_end);
    // The target lies between the first and last spaces: "GET /a.js HTTP/1.1" gives GET, /a.js and
    // HTTP/1.1. A line with fewer than two spaces (sp2 == sp1) gets 400.
    const size_t sp1 = request_line.find(' ');
    const size_t sp2 = request_line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) {
      send_simple(fd, 400, false);
      ::close(fd);
      return;
    }
    const std::string_view method = request_line.substr(0, sp1);
    const std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = request_line.substr(sp2 + 1);

    // HTTP/1.1 keeps the connection by default and other versions close it; a Connection header
    // overrides this, and the last such header wins.
    bool keep_alive = version == "HTTP/1.1";
    size_t content_length = 0;
    std::string_view rest = line_end == std::string::npos ? std::string_view{}
                                                          : std::string_view(head).substr(line_end + 2);
    while (!rest.empty()) {
      const size_t eol = rest.find("\r\n");
      const std::string_view line = rest.substr(0, eol);
      rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 2);
      const size_t colon = line.find(':');
      // Header lines without a colon are skipped rather than refused.
      if (colon == std::string_view::npos) continue;
      const std::string_view name = trim(line.substr(0, colon));
      const std::string_view value = trim(line.substr(colon + 1));
      if (iequals(name, "connection")) {
        if (iequals(value, "close")) keep_alive = false;
        if (iequals(value, "keep-alive")) keep_alive = true;
      } else if (iequals(name, "content-length")) {
        // A value that is not a number reads as 0, and the last Content-Length header wins.
        content_length = std::strtoul(std::string(value).c_str(), nullptr, 10);
      }
    }
    // A body is not expected with GET or HEAD; whatever is sent is read and dropped.
    while (buffer.size() < content_length) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      buffer.append(chunk, static_cast<size_t>(n));
    }
    // Drops the body so that buffer again begins at the next request.
    buffer.erase(0, content_length);

    const bool head_only = method == "HEAD";
    // Any method other than GET and HEAD gets 405, but the connection may stay open because its
    // body has already been consumed.
    if (method != "GET" && !head_only) {
      send_simple(fd, 405, keep_alive);
    } else {
      // HEAD gets the same status, headers and Content-Length as GET, without the body.
      const velmora::Answer a =
          velmora::answer_request(velmora::embedded_assets(), g_origins, target);
      std::string r = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
      for (const auto& [name, value] : a.headers) r += name + ": " + value + "\r\n";
      r += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
      r += "Cache-Control: no-store\r\n";
      r += std::string("Connection: ") + (keep_alive ? "keep-alive" : "close") + "\r\n\r\n";
      if (!head_only) r += a.body;
      // If the answer cannot be sent in full, the connection ends.
      if (!send_all(fd, r)) keep_alive = false;
    }
    if (!keep_alive) {
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
      return;
    }
  }
}

[[noreturn]] void die(const std::string& message) {
  std::cerr << "velmora-preview: " << message << "\n";
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  long port = 8470;
  std::string site(velmora::config::kMakerOrigin);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      // The port must be a whole decimal number from 0 to 65535, so "80x" or "-1" exits. With 0,
      // bind picks a free port, which getsockname reads back below.
      port = std::strtol(argv[++i], &end, 10);
      if (*end || port < 0 || port > 65535) die("bad port " + std::string(argv[i]));
    } else if (a == "--site" && i + 1 < argc) {
      site = argv[++i];
      // The site origin must contain "://" and none of the characters quote, apostrophe,
      // backslash, space, angle brackets or semicolon.
      if (site.find_first_of("\"'\\ <>;") != std::string::npos || site.find("://") == std::string::npos)
        die("bad site origin " + site);
    } else {
      die("usage: velmora-preview [--port N] [--site ORIGIN]");
    }
  }
  // With SIGPIPE ignored, writing to a closed connection returns an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) die(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Listens on the loopback address only, so only this machine can connect.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
    die("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  if (::listen(listener, 128) < 0) die(std::string("listen: ") + std::strerror(errno));
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // Built from the port actually bound, so it is also correct when --port 0 was given.
  const std::string origin = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  g_origins = {origin, std::string(velmora::config::kIpcOrigin),
               std::string(velmora::config::kGoogleBooksOrigin),
               site};
  // std::endl flushes, so a process reading the output gets the base URL before any request is
  // made.
  std::cout << origin << "/" << std::endl;

  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Transient accept failures are retried. When descriptors run out (EMFILE, ENFILE), the loop
      // waits 10 ms first instead of spinning.
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        if (errno == EMFILE || errno == ENFILE) usleep(10000);
        continue;
      }
      die(std::string("accept: ") + std::strerror(errno));
    }
    // Each connection runs on its own detached thread. If a thread cannot be started, that
    // connection is closed and the server keeps accepting.
    try {
      std::thread(serve_connection, fd).detach();
    } catch (const std::system_error&) {
      ::close(fd);
    }
  }
}
