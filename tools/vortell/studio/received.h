// How many bytes a TCP connection has received in all, from the kernel's count (TCP_INFO): the
// studio's watch over its connections bounds what a connection may send before its request is whole.
#pragma once

#include <cstdint>

namespace vortell::tool {

// 0 when the kernel does not say.
std::uint64_t BytesReceived(int sock);

}  // namespace vortell::tool
