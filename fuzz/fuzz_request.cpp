// Fuzzes a whole generation request on an arbitrary settings file and checks the record: the header is
// one the resolution table allows, every announced coordinate is finite, every ring closes on itself
// bit for bit, and no byte outside the header and the used grid changes.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "plugin/request.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr std::uint8_t kFill = 0xA5;

struct Scratch {
  Scratch() {
    char name[] = "/tmp/vortell_fuzz_XXXXXX";
    const int fd = ::mkstemp(name);
    Check(fd >= 0);
    ::close(fd);
    path = name;
    for (const char c : path) wide_path.push_back(static_cast<char16_t>(c));
  }
  ~Scratch() { std::remove(path.c_str()); }
  std::string path;
  std::u16string wide_path;
  std::unique_ptr<SurfaceGrid> grid = std::make_unique<SurfaceGrid>();
  vortell::ModuleState state{};
};

// Whether n bytes (at most one row of the grid) still hold the fill.
bool Untouched(const void* p, std::size_t n) {
  static const auto* const fill = [] {
    static std::uint8_t bytes[sizeof(Dbl3D) * VORTELL_GRID_CAPACITY];
    std::memset(bytes, kFill, sizeof bytes);
    return bytes;
  }();
  return n <= sizeof(Dbl3D) * VORTELL_GRID_CAPACITY && std::memcmp(p, fill, n) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  FILE* file = std::fopen(scratch.path.c_str(), "wb");
  Check(file != nullptr);
  Check(std::fwrite(data, 1, size, file) == size);
  Check(std::fclose(file) == 0);

  SurfaceGrid& grid = *scratch.grid;
  std::memset(&grid, kFill, sizeof grid);
  const char16_t* path = scratch.wide_path.c_str();
  vortell::RunRequest(scratch.state, u'.', &path, grid);

  Check(grid.Mode == 0 || grid.Mode == 3);
  Check(Untouched(grid.Padding, sizeof grid.Padding) &&
        Untouched(grid.ReservedForHost, sizeof grid.ReservedForHost));
  const int points = grid.PointsPerRing, rings = grid.RingCount;
  Check(points == 5 || points == 9 || points == 17 || points == 33 || points == 65 || points == 129 ||
        points == 257);
  Check((points - 1) * (rings - 1) == 1024);
  for (int i = 0; i < VORTELL_GRID_CAPACITY; ++i) {
    const int used = i < points ? rings : 0;
    for (int r = 0; r < used; ++r) {
      const Dbl3D& p = grid.Points[i][r];
      Check(std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z));
    }
    Check(Untouched(&grid.Points[i][used],
                    sizeof(Dbl3D) * static_cast<std::size_t>(VORTELL_GRID_CAPACITY - used)));
  }
  for (int r = 0; r < rings; ++r) {
    Check(std::memcmp(&grid.Points[0][r], &grid.Points[points - 1][r], sizeof(Dbl3D)) == 0);
  }
  return 0;
}
