// In a file of its own: the kernel's struct tcp_info, which has the count, cannot be declared beside
// the C library's older one that cpp-httplib's header brings in.
#include "studio/received.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <stddef.h>
#include <sys/socket.h>

namespace vortell::tool {

std::uint64_t BytesReceived(int sock) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
    return 0;
  }
  return info.tcpi_bytes_received;
}

}  // namespace vortell::tool
