// The bytes a test host puts into a record before a request, so that untouched bytes can be told from
// written ones. Shared by the Linux tests and the Windows test host.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vortell::test {

inline void FillRecordPattern(std::uint8_t* bytes, std::size_t size, std::uint32_t seed) {
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<std::uint8_t>(state >> 24);
  }
}

}  // namespace vortell::test
