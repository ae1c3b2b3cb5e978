// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The socket side of the test servers: a listening socket on 127.0.0.1 at an
// ephemeral port and one thread that hands each connection to the server.
// No clock is involved: the thread waits in poll() on its sockets and on a
// pipe that Stop() writes to.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <thread>

namespace aldrabm::test {

class TLoopbackListener {
 public:
  TLoopbackListener() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_, 8) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      close(listen_);
      throw std::runtime_error("bind/listen");
    }
    port_ = ntohs(addr.sin_port);
    if (pipe2(stop_, O_CLOEXEC) != 0) {
      close(listen_);
      throw std::runtime_error("pipe");
    }
  }
  ~TLoopbackListener() {
    Stop();
    close(listen_);
    close(stop_[0]);
    close(stop_[1]);
  }
  TLoopbackListener(const TLoopbackListener&) = delete;
  TLoopbackListener& operator=(const TLoopbackListener&) = delete;

  // Starts the thread: `serve` gets each accepted connection, which is
  // closed once it returns. Called when the server is ready to answer.
  void Start(std::function<void(int)> serve) {
    serve_ = std::move(serve);
    thread_ = std::thread([this] { Run(); });
  }
  // Ends the thread (a connection being served sees StopFd() readable);
  // a server calls it before it frees what its serving uses.
  void Stop() {
    if (!thread_.joinable()) return;
    const char c = 'x';
    (void)!write(stop_[1], &c, 1);
    thread_.join();
  }

  int Port() const { return port_; }
  // Readable once the server is stopping.
  int StopFd() const { return stop_[0]; }
  // Waits until `fd` is readable (true) or the server is stopping (false).
  bool WaitReadable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) return false;
      if (fds[1].revents) return false;
      if (fds[0].revents) return true;
    }
  }

 private:
  void Run() {
    while (WaitReadable(listen_)) {
      const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      serve_(client);
      close(client);
    }
  }

  int listen_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::function<void(int)> serve_;
  std::thread thread_;
};

}  // namespace aldrabm::test
