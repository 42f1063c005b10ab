// Runs the plug-in module as a host does: loads it by path, resolves its two exports by name and fills
// a record from a settings file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vortell/plugin_abi.h"

namespace vortell::tool {

// A failure the tool reports as one line: what it concerns (a file) and the problem.
class ToolError : public std::runtime_error {
 public:
  ToolError(std::string subject, const std::string& problem)
      : std::runtime_error(problem), subject_(std::move(subject)) {}
  const std::string& subject() const { return subject_; }

 private:
  std::string subject_;
};

// The used part of a record, copied out of it.
struct Grid {
  std::uint8_t mode = 0;
  int points_per_ring = 0;
  int ring_count = 0;
  std::vector<Dbl3D> points;  // [ring * points_per_ring + point]
  const Dbl3D& At(int point, int ring) const {
    return points[static_cast<std::size_t>(ring) * static_cast<std::size_t>(points_per_ring) +
                  static_cast<std::size_t>(point)];
  }
  bool capped() const { return mode == VORTELL_MODE_CAPPED; }
};

// The used part of a filled record, or nothing when its header is not one the plug-in writes.
inline std::optional<Grid> GridFromRecord(const SurfaceGrid& record) {
  Grid grid;
  grid.mode = record.Mode;
  grid.points_per_ring = record.PointsPerRing;
  grid.ring_count = record.RingCount;
  if (grid.points_per_ring < 2 || grid.points_per_ring > VORTELL_GRID_CAPACITY || grid.ring_count < 2 ||
      grid.ring_count > VORTELL_GRID_CAPACITY) {
    return std::nullopt;
  }
  grid.points.reserve(static_cast<std::size_t>(grid.points_per_ring) *
                      static_cast<std::size_t>(grid.ring_count));
  for (int r = 0; r < grid.ring_count; ++r) {
    for (int i = 0; i < grid.points_per_ring; ++i) grid.points.push_back(record.Points[i][r]);
  }
  return grid;
}

class PluginModule {
 public:
  // Loads the module; throws ToolError when it does not load or lacks either export.
  explicit PluginModule(const std::filesystem::path& path);
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  // The display entry, as UTF-8.
  std::string DisplayEntry() const;
  // One request; no settings file passes the null path, so the plug-in's defaults apply. The tool
  // checks that a given file is readable first, since the plug-in silently falls back to defaults.
  Grid Generate(const std::optional<std::filesystem::path>& settings) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  void* handle_ = nullptr;
  PluginNameOrmo7Fn name_ = nullptr;
  PluginExecOrmo7Fn exec_ = nullptr;
};

// vortell.so next to the running executable, or where the installation puts it relative to the
// executable.
std::filesystem::path DefaultModulePath();

// Throws ToolError unless `path` names a regular file that can be opened for reading.
void CheckReadableFile(const std::filesystem::path& path);

}  // namespace vortell::tool
