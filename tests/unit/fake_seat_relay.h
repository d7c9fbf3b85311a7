// A relay's seat socket served by the test: it takes one connection, keeps
// the request line it reads, and then plays a script on the connection.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace support {

class FakeSeatRelay {
 public:
  // The script runs on the accepted connection once the request's line has
  // come (or the door has closed); it may write, wait and close.
  using Script = std::function<void(FakeSeatRelay&, int fd)>;

  FakeSeatRelay(const std::string& path, Script script, bool accept = true) : path_(path) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ::unlink(path.c_str());
    if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, accept ? 4 : 0) != 0)
      ADD_FAILURE() << "cannot serve " << path;
    if (!accept) return;
    thread_ = std::thread([this, script] {
      pollfd p{listen_fd_, POLLIN, 0};
      while (!stop_ && ::poll(&p, 1, 50) == 0) {
      }
      if (stop_) return;
      fd_ = ::accept(listen_fd_, nullptr, nullptr);
      if (fd_ < 0) return;
      std::string line;
      char c;
      while (line.find('\n') == std::string::npos && ::read(fd_, &c, 1) == 1) line += c;
      {
        std::lock_guard<std::mutex> g(m_);
        request_ = line;
      }
      script(*this, fd_);
      // The door's end of the connection: seen closed once a read gives 0.
      pollfd q{fd_, POLLIN, 0};
      while (!stop_) {
        if (::poll(&q, 1, 50) > 0) {
          char b[64];
          if (::read(fd_, b, sizeof b) <= 0) {
            door_closed_ = true;
            break;
          }
        }
      }
    });
  }
  ~FakeSeatRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }

  std::string request() {
    std::lock_guard<std::mutex> g(m_);
    return request_;
  }
  bool door_closed() const { return door_closed_; }
  // Waits (a little, for the thread) until the door has closed its end.
  bool wait_door_closed(double seconds = 5.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!door_closed_ && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return door_closed_;
  }
  void send(const std::string& text) {
    if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "short write";
  }
  // The relay's end, closed as a relay that stops closes it.
  void close_connection() {
    ::close(fd_);
    fd_ = -1;
  }
  // Lets a script wait for the test (a LOST sent mid-chat).
  std::atomic<bool> go{false};
  void wait_go() {
    while (!go && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The script says it did what go let it do; the test waits for that in
  // real time, so that the door's test clock cannot run ahead of it.
  std::atomic<bool> acted{false};
  void wait_acted() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!acted && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

 private:
  std::string path_;
  int listen_fd_ = -1;
  int fd_ = -1;
  std::thread thread_;
  std::mutex m_;
  std::string request_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> door_closed_{false};
};

}  // namespace support
