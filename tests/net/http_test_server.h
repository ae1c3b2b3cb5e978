// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small HTTP server for the download tests: one thread on 127.0.0.1 at an
// ephemeral port, answering every connection the way the test asked and
// recording each request as it arrived.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.h"

namespace aldrabm::test {

enum class THttpAnswer {
  Complete,          // Content-Length and the whole body
  NoContentLength,   // the whole body, no Content-Length, then the connection closes
  ShortBody,         // Content-Length of the body, then only half of it
  Silent,            // reads the request, never answers
  Endless,           // no Content-Length, bytes until the client gives up
  Raw,               // sends `body` as it stands (status line and headers included)
};

class TTestHttpServer {
 public:
  explicit TTestHttpServer(THttpAnswer answer, std::string body = {}) : answer_(answer), body_(std::move(body)) {
    listener_.Start([this](int client) {
      ++connections_;
      Serve(client);
    });
  }
  ~TTestHttpServer() { listener_.Stop(); }

  TTestHttpServer(const TTestHttpServer&) = delete;
  TTestHttpServer& operator=(const TTestHttpServer&) = delete;

  int Port() const { return listener_.Port(); }
  std::string Url(const std::string& path = "/md5/bios.ini") const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
  }
  // Every request received so far, head only (up to and including the blank line).
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int Connections() const { return connections_.load(); }

  // A response with Content-Length.
  static std::string Response(const std::string& body, const std::string& status = "200 OK") {
    return "HTTP/1.0 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }

 private:
  bool WaitReadable(int fd) const { return listener_.WaitReadable(fd); }

  void SendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  void Serve(int client) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!WaitReadable(client)) return;
      const ssize_t n = recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(head);
    }
    switch (answer_) {
      case THttpAnswer::Complete: SendAll(client, Response(body_)); break;
      case THttpAnswer::NoContentLength: SendAll(client, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body_); break;
      case THttpAnswer::ShortBody:
        SendAll(client, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n" +
                            body_.substr(0, body_.size() / 2));
        break;
      case THttpAnswer::Silent:
        // Until the client hangs up (or the test ends).
        while (WaitReadable(client) && recv(client, buf, sizeof buf, 0) > 0) {
        }
        break;
      case THttpAnswer::Endless: {
        SendAll(client, "HTTP/1.0 200 OK\r\n\r\n");
        const std::string chunk(64 * 1024, 'x');
        pollfd fds[2] = {{client, POLLOUT, 0}, {listener_.StopFd(), POLLIN, 0}};
        while (poll(fds, 2, -1) > 0 && !fds[1].revents) {
          if (send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
        }
        break;
      }
      case THttpAnswer::Raw: SendAll(client, body_); break;
    }
    shutdown(client, SHUT_WR);
  }

  THttpAnswer answer_;
  std::string body_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::atomic<int> connections_{0};
  TLoopbackListener listener_;  // last: its thread uses all the above
};

// A port on 127.0.0.1 where nothing listens: bound once, then closed.
inline int ClosedPort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}

}  // namespace aldrabm::test
