#include "studio/connection_queue.h"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vortell::tool {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Threads for connections at once; beyond them a new connection waits to be accepted. Each slow or
// idle connection holds its thread for at most kRequestTime.
constexpr std::size_t kMaxConnections = 256;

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

// The task queue's answer to enqueue: void in older cpp-httplib, whether it was taken in newer.
using EnqueueResult = decltype(std::declval<httplib::TaskQueue&>().enqueue(std::function<void()>()));

// A thread for each connection (at most kMaxConnections at once), so that connections that send
// slowly or not at all hold only their own threads, never the one that serves the page; and a watch
// over them: a connection that has not sent its next request's head whole within kRequestTime of its
// start or of its last answer, however its bytes are paced, is shut. The library hands a task no
// socket, so the queue finds it: enqueue runs on the accepting thread just after the accept, when the
// new connection is the one socket on the listening address whose peer no other task holds.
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
      if (connection->sock >= 0) connection->peer = Address(connection->sock, ::getpeername);
      connection->deadline = Clock::now() + kRequestTime;
      state_->connections.push_back(connection);
    }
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

  // See ConnectionAnswering, ConnectionAnswered and EndThisConnection.
  static void Mark(bool busy) {
    if (t_connection == nullptr) return;
    const std::lock_guard lock(t_state->mutex);
    t_connection->busy = busy;
    t_connection->deadline = Clock::now() + kRequestTime;
  }
  static void EndThis() {
    if (t_connection != nullptr && t_connection->sock >= 0) EndConnection(t_connection->sock);
  }

 private:
  struct Connection {
    int sock = -1;
    std::string peer;
    bool busy = false;
    bool shut = false;
    Clock::time_point deadline;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Connection>> connections;
    bool stopping = false;
  };

  // The socket just accepted (called with the state locked, on the accepting thread).
  int NewConnection() const {
    const std::string local = Address(*listening_, ::getsockname);
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(fds)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != 0 || fd == ::dirfd(fds) || fd == *listening_) continue;
      const int sock = static_cast<int>(fd);
      if (Address(sock, ::getsockname) != local) continue;
      const std::string peer = Address(sock, ::getpeername);
      if (peer.empty()) continue;
      const bool held = std::any_of(state_->connections.begin(), state_->connections.end(),
                                    [&](const auto& c) { return c->sock == sock && c->peer == peer; });
      if (!held) {
        found = sock;
        break;
      }
    }
    ::closedir(fds);
    return found;
  }

  void Watch() {
    std::unique_lock lock(state_->mutex);
    while (!state_->stopping) {
      state_->changed.wait_for(lock, 100ms);
      const auto now = Clock::now();
      for (const auto& connection : state_->connections) {
        if (connection->busy || connection->shut || connection->sock < 0 || now < connection->deadline)
          continue;
        // Still this connection's socket (its thread may have closed it a moment ago): the library's
        // read then ends, and the connection with it.
        if (Address(connection->sock, ::getpeername) == connection->peer) {
          ::shutdown(connection->sock, SHUT_RDWR);
        }
        connection->shut = true;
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

}  // namespace vortell::tool
