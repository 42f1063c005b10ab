// The studio server's connections: a thread for each (up to a bound), and a watch that shuts one whose
// next request's head has not arrived whole in time, whatever pace its bytes come at, or that sends far
// more than a request before one is answered. Connections that have not shown the access token are
// capped, the one waiting longest going first. Handed to cpp-httplib through its public task-queue
// hook (Server::new_task_queue).
#pragma once

#include <httplib.h>

#include <chrono>

namespace vortell::tool {

// A connection must send its next request's head whole within this time of its start or of its last
// answer: the page's take microseconds and it polls every 400 ms, and a client that sends a header
// line every second, or nothing, no longer holds a thread.
inline constexpr std::chrono::seconds kRequestTime{2};

// The queue for a server whose listening socket `*listening` will be (read when connections come).
httplib::TaskQueue* NewConnectionQueue(const int* listening);

// On a connection's thread: its request has arrived and is being answered (no deadline meanwhile).
void ConnectionAnswering();
// On a connection's thread: its request has been answered; the next must come within kRequestTime.
void ConnectionAnswered();
// On a connection's thread, after its answer: the connection carries no further request.
void EndThisConnection();
// On a connection's thread: its request carried the access token. Such a connection is never pushed
// out by others waiting.
void ConnectionShowedToken();

}  // namespace vortell::tool
