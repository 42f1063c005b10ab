#include "studio/connection_queue.h"

#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "studio/received.h"

namespace vortell::tool {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Threads for connections at once; beyond them a new connection waits to be accepted. Each slow or
// idle connection holds its thread for at most kRequestTime.
constexpr std::size_t kMaxConnections = 512;
// Connections waiting for a request that have not yet shown the token: beyond these, a new connection
// pushes out the one waiting longest. A connection that has shown the token is never pushed out.
constexpr std::size_t kMaxStrangers = 64;
// How long a new connection is given to send its first request before others may push it out.
constexpr auto kFirstWords = 200ms;
// What a connection may send while no request of its is being answered: a head (16 KB) and a body
// (64 KB) sent at once, with room to spare. More is a flood, shut before the library has parsed much.
constexpr std::uint64_t kMaxUnansweredBytes = 96 * 1024;
// How often the watch looks at connections waiting for a request's head; a flood fills a parser at
// some 50 MB a second, so a short look keeps each one's memory to a few megabytes.
constexpr auto kFloodWatch = 2ms;
constexpr auto kIdleWatch = 100ms;

// Waits for `events` on `sock` until `deadline`; false when it did not come.
bool WaitFor(int sock, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{sock, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// A socket's address at one end, as bytes to compare.
std::string Address(int sock, int (*get)(int, sockaddr*, socklen_t*)) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (get(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return std::string(reinterpret_cast<const char*>(&address), std::min<std::size_t>(length, sizeof address));
}

// Ends a connection whose remaining bytes are no request's start, after its answer: the client first
// gets the end of the answer and a moment to read it (closing with its bytes unread would send a reset,
// which can destroy the answer before the client reads it), then the library's next read finds the end.
void EndConnection(int sock) {
  ::shutdown(sock, SHUT_WR);
  const auto until = Clock::now() + 1s;
  char sink[16384];
  while (WaitFor(sock, POLLIN, until) && ::recv(sock, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  ::shutdown(sock, SHUT_RD);
}

// The socket a number stands for now: its inode, which no other socket has while it is open; 0 for
// none.
ino_t SocketIdentity(int sock) {
  struct stat info {};
  return ::fstat(sock, &info) == 0 && S_ISSOCK(info.st_mode) ? info.st_ino : 0;
}

// The task queue's answer to enqueue: void in older cpp-httplib, whether it was taken in newer.
using EnqueueResult = decltype(std::declval<httplib::TaskQueue&>().enqueue(std::function<void()>()));

// A thread for each connection (at most kMaxConnections at once), so that connections that send
// slowly or not at all hold only their own threads, never the one that serves the page; and a watch
// over them: a connection that has not sent its next request's head whole within kRequestTime of its
// start or of its last answer, however its bytes are paced, is shut. The library hands a task no
// socket, so the queue finds it: enqueue runs on the accepting thread just after the accept, when the
// new connection is the one socket on the listening address that no other task holds.
class ConnectionQueue final : public httplib::TaskQueue {
 public:
  explicit ConnectionQueue(const int* listening) : listening_(listening) {
    watch_ = std::thread([this] { Watch(); });
  }
  ~ConnectionQueue() override {
    {
      const std::lock_guard lock(state_->mutex);
      state_->stopping = true;
    }
    state_->changed.notify_all();
    watch_.join();
  }

  EnqueueResult enqueue(std::function<void()> fn) override {
    auto connection = std::make_shared<Connection>();
    {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait(lock, [&] { return state_->connections.size() < kMaxConnections; });
      connection->sock = NewConnection();
      if (connection->sock >= 0) {
        connection->identity = SocketIdentity(connection->sock);
        connection->baseline = BytesReceived(connection->sock);
      }
      connection->started = Clock::now();
      connection->deadline = connection->started + kRequestTime;
      PushOutAStranger();
      state_->connections.push_back(connection);
      if (connection->sock >= 0) state_->held.insert_or_assign(connection->sock, connection->identity);
    }
    state_->changed.notify_all();
    if (connection->sock >= 0) {
      // The library writes an answer's head and body separately: with Nagle's algorithm the body would
      // wait for the client's delayed acknowledgement of the head, some 40 ms on every change.
      const int on = 1;
      ::setsockopt(connection->sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    // The thread holds the state itself: it outlives this queue until the last connection ends.
    std::thread([state = state_, connection, fn = std::move(fn)] {
      t_state = state.get();
      t_connection = connection.get();
      fn();
      t_connection = nullptr;
      const std::lock_guard lock(state->mutex);
      std::erase(state->connections, connection);
      if (const auto held = state->held.find(connection->sock);
          held != state->held.end() && held->second == connection->identity) {
        state->held.erase(held);
      }
      state->changed.notify_all();
    }).detach();
    // Taken (newer versions ask; older ones expect no answer).
    return static_cast<EnqueueResult>(true);
  }

  void shutdown() override {
    std::unique_lock lock(state_->mutex);
    // Connections waiting for their next request end now rather than at their deadline.
    for (const auto& connection : state_->connections) {
      if (!connection->busy) connection->deadline = Clock::now();
    }
    state_->changed.notify_all();
    state_->changed.wait(lock, [&] { return state_->connections.empty(); });
  }

  // See ConnectionAnswering, ConnectionAnswered, ConnectionShowedToken and EndThisConnection.
  static void Mark(bool busy) {
    if (t_connection == nullptr) return;
    const std::uint64_t received = busy || t_connection->sock < 0 ? 0 : BytesReceived(t_connection->sock);
    const std::lock_guard lock(t_state->mutex);
    t_connection->busy = busy;
    t_connection->deadline = Clock::now() + kRequestTime;
    if (!busy) t_connection->baseline = received;
  }
  static void Trust() {
    if (t_connection == nullptr) return;
    const std::lock_guard lock(t_state->mutex);
    t_connection->trusted = true;
  }
  static void EndThis() {
    if (t_connection != nullptr && t_connection->sock >= 0) EndConnection(t_connection->sock);
  }

 private:
  struct Connection {
    int sock = -1;
    // The socket itself, which its number is not: a number closed is soon another connection's, and
    // on loopback even the peer's address and port come back within seconds.
    ino_t identity = 0;
    bool busy = false;
    bool shut = false;
    bool trusted = false;  // it has shown the token
    Clock::time_point started, deadline;
    std::uint64_t baseline = 0;  // the bytes it had received when it last began to wait for a request
  };
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Connection>> connections;
    std::unordered_map<int, ino_t> held;  // each connection's socket number and the socket
    bool stopping = false;
  };

  // The socket just accepted (called with the state locked, on the accepting thread). accept gives
  // the lowest free number, so the search goes up from 0, passing the connections the queue holds
  // without a system call; only if none is found are their numbers looked at too (a connection's
  // thread closes its socket a moment before it lets go of it, and the number may be the new one's).
  int NewConnection() const {
    const std::string local = Address(*listening_, ::getsockname);
    const auto accepted = [&](int sock) {
      return ::fcntl(sock, F_GETFD) != -1 && Address(sock, ::getsockname) == local &&
             !Address(sock, ::getpeername).empty();
    };
    int highest = *listening_;
    for (const auto& [sock, identity] : state_->held) highest = std::max(highest, sock);
    for (int sock = 0; sock <= highest + 64; ++sock) {
      if (sock != *listening_ && !state_->held.contains(sock) && accepted(sock)) return sock;
    }
    for (const auto& [sock, identity] : state_->held) {
      if (accepted(sock) && SocketIdentity(sock) != identity) return sock;
    }
    return -1;
  }

  // Shuts a connection (called with the state locked): the library's read ends, and the connection
  // with it. Only while the socket is still this connection's: its thread may have closed it a moment
  // ago, and the number may be another's now.
  static void Shut(Connection& connection, std::string_view last_words = {}) {
    if (SocketIdentity(connection.sock) == connection.identity) {
      if (!last_words.empty())
        ::send(connection.sock, last_words.data(), last_words.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      ::shutdown(connection.sock, SHUT_RDWR);
    }
    connection.shut = true;
  }

  // With as many strangers waiting as allowed, the one waiting longest goes (called locked), if it has
  // had time to send its head: a new connection, the user's among them, is never pushed out before
  // its thread has read what it sent at once.
  void PushOutAStranger() {
    std::size_t strangers = 0;
    Connection* oldest = nullptr;
    for (const auto& c : state_->connections) {
      if (c->trusted || c->busy || c->shut || c->sock < 0) continue;
      ++strangers;
      if (oldest == nullptr || c->started < oldest->started) oldest = c.get();
    }
    if (strangers >= kMaxStrangers && oldest != nullptr && Clock::now() - oldest->started >= kFirstWords) {
      Shut(*oldest);
    }
  }

  void Watch() {
    std::unique_lock lock(state_->mutex);
    bool waiting = false, flooded = false;
    while (!state_->stopping) {
      state_->changed.wait_for(lock, waiting ? kFloodWatch : kIdleWatch);
      const auto now = Clock::now();
      waiting = false;
      bool strangers = false;
      for (const auto& connection : state_->connections) {
        if (connection->sock >= 0 && !connection->trusted) strangers = true;
        if (connection->busy || connection->shut || connection->sock < 0) continue;
        waiting = true;
        if (now >= connection->deadline) {
          Shut(*connection);
        } else if (const std::uint64_t received = BytesReceived(connection->sock);
                   received > connection->baseline && received - connection->baseline > kMaxUnansweredBytes) {
          flooded = true;
          Shut(*connection,
               "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: "
               "close\r\n\r\n");
        }
      }
      if (flooded && !strangers) {
        // The flood is over: what it made the connections' parsers take goes back to the system.
        flooded = false;
        lock.unlock();
        ::malloc_trim(0);
        lock.lock();
      }
    }
  }

  // The connection this thread serves, and the queue's state that holds it.
  static thread_local Connection* t_connection;
  static thread_local State* t_state;
  const int* listening_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread watch_;
};

thread_local ConnectionQueue::Connection* ConnectionQueue::t_connection = nullptr;
thread_local ConnectionQueue::State* ConnectionQueue::t_state = nullptr;

}  // namespace

httplib::TaskQueue* NewConnectionQueue(const int* listening) { return new ConnectionQueue(listening); }
void ConnectionAnswering() { ConnectionQueue::Mark(true); }
void ConnectionAnswered() { ConnectionQueue::Mark(false); }
void EndThisConnection() { ConnectionQueue::EndThis(); }
void ConnectionShowedToken() { ConnectionQueue::Trust(); }

}  // namespace vortell::tool
