#pragma once
// A TCP proxy on 127.0.0.1 in front of the real test server, for what
// happens to a job between its commands: it forwards every message both
// ways, and shows the name of each command the client sends to a hook
// first. The hook may act meanwhile (change a document, as another writer
// would) and says whether the command goes on, or whether the server stops
// answering there: from then on the proxy forwards nothing on any
// connection, that command included, and holds every new connection open in
// silence, as a server that hangs would.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace gk::testing {

class ServerProxy {
 public:
  enum class Action { forward, stall };
  // Called on the proxy's own thread with each command's name ("find",
  // "update", "getMore", "aggregate", ...).
  using Hook = std::function<Action(const std::string& command)>;

  // A hook that stalls at the (pass + 1)th command named command.
  static Hook stall_at(std::string command, int pass = 0) {
    return [command = std::move(command), pass, seen = 0](const std::string& name) mutable {
      return name == command && seen++ == pass ? Action::stall : Action::forward;
    };
  }

  // server_uri: mongodb://127.0.0.1:PORT/... of the real server.
  ServerProxy(const std::string& server_uri, Hook hook) : hook_(std::move(hook)) {
    const std::size_t colon = server_uri.rfind(':');
    server_port_ = static_cast<std::uint16_t>(std::atoi(server_uri.c_str() + colon + 1));
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "cannot set up the proxy";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ServerProxy() {
    if (thread_.joinable()) {
      (void)!::write(wake_[1], "x", 1);
      thread_.join();
    }
    for (Pair& p : pairs_) {
      ::close(p.client);
      if (p.server >= 0) ::close(p.server);
    }
    for (int fd : {listener_, wake_[0], wake_[1]})
      if (fd >= 0) ::close(fd);
  }
  ServerProxy(const ServerProxy&) = delete;
  ServerProxy& operator=(const ServerProxy&) = delete;

  // The proxy's address; options (timeouts) follow "?".
  std::string uri(const std::string& options = "") const {
    return "mongodb://127.0.0.1:" + std::to_string(port_) + "/" + (options.empty() ? "" : "?" + options);
  }
  // True once the hook stalled the proxy.
  bool stalled() const { return stalled_; }
  // Connections the client opened after the stall (each held unanswered):
  // a client that tries again, or goes on to the next command.
  int connections_after_stall() const { return after_stall_; }

 private:
  struct Pair {
    int client, server;
    std::string pending;  // client bytes not yet cut into whole messages
  };

  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
  }

  static bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n, size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  static std::uint32_t le32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
  }

  // The command of one whole wire message: the first key of an OP_MSG's
  // body section (header 16 bytes, flags 4, kind 1, document length 4,
  // element type 1, then the key).
  static std::string command_of(const std::string& message) {
    constexpr std::uint32_t kOpMsg = 2013;
    if (message.size() < 27 || le32(message, 12) != kOpMsg || message[20] != 0) return "";
    const std::size_t end = message.find('\0', 26);
    return end == std::string::npos ? "" : message.substr(26, end - 26);
  }

  // Forwards the whole messages in p.pending until the hook stalls.
  bool forward_client(Pair& p) {
    while (!stalled_ && p.pending.size() >= 4) {
      const std::uint32_t length = le32(p.pending, 0);
      if (length < 16 || p.pending.size() < length) break;
      const std::string message = p.pending.substr(0, length);
      const std::string command = command_of(message);
      if (!command.empty() && hook_(command) == Action::stall) {
        stalled_ = true;
        break;
      }
      if (!send_all(p.server, message.data(), message.size())) return false;
      p.pending.erase(0, length);
    }
    return true;
  }

  void serve() {
    for (;;) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      if (!stalled_)
        for (const Pair& p : pairs_)
          if (p.server >= 0) fds.push_back({p.client, POLLIN, 0}), fds.push_back({p.server, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) return;
      if (fds[1].revents & POLLIN) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          // Once stalled, a new connection is held and never answered.
          int server = -1;
          if (stalled_) ++after_stall_;
          if (!stalled_) {
            server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr = loopback(server_port_);
            if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
              ::close(server);
              server = -1;
            }
          }
          pairs_.push_back({client, server, {}});
        }
      }
      for (std::size_t i = 2; i + 1 < fds.size(); i += 2) relay(fds[i], fds[i + 1]);
    }
  }

  void relay(const pollfd& client, const pollfd& server) {
    Pair* p = nullptr;
    for (Pair& q : pairs_)
      if (q.client == client.fd) p = &q;
    if (!p || stalled_) return;
    char buffer[64 * 1024];
    if (server.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(p->server, buffer, sizeof buffer);
      if (n <= 0 || !send_all(p->client, buffer, static_cast<std::size_t>(n))) return drop(*p);
    }
    if (client.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(p->client, buffer, sizeof buffer);
      if (n <= 0) return drop(*p);
      p->pending.append(buffer, static_cast<std::size_t>(n));
      if (!forward_client(*p)) return drop(*p);
    }
  }

  // A connection either side closed: both ends go (the pair stays listed,
  // with no server, so that the loop skips it).
  void drop(Pair& p) {
    ::shutdown(p.client, SHUT_RDWR);
    ::close(p.server);
    p.server = -1;
  }

  Hook hook_;
  std::uint16_t server_port_ = 0, port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::vector<Pair> pairs_;
  std::atomic<bool> stalled_{false};
  std::atomic<int> after_stall_{0};
  std::thread thread_;
};

}  // namespace gk::testing
