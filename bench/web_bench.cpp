// The web module's request and STL encoding against the native tool's, one program built twice: with
// the native build it runs the request through the tool's host (the plug-in module loaded by path), and
// with the web build through the plug-in linked into the page's module, on emscripten's in-memory file
// system, with the module's own libraries and options. bench/web_speed.py runs the two in turn and
// prints their ratios.
//
//   vortell_web_bench [--batches=N]   (the web build: node vortell_web_bench.js [--batches=N])
//
// For each resolution of the settings' table, one line: the selector, the grid, the median time of a
// request and of encoding its mesh as STL, in microseconds per call. Each median is over N batches
// (15 unless told) of about two milliseconds each.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "export/mesh_writer.h"
#include "geometry/shape_params.h"
#include "mesh/grid.h"
#include "mesh/mesh.h"

#ifdef __EMSCRIPTEN__
#include "linked_plugin.h"
#else
#include "cli/plugin_host.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace vortell;

#ifdef __EMSCRIPTEN__
using Host = LinkedPlugin;
Host MakeHost() { return {}; }
fs::path Scratch() { return "/tmp"; }
#else
using Host = tool::PluginModule;
Host MakeHost() { return Host(VORTELL_MODULE_PATH); }
fs::path Scratch() { return fs::temp_directory_path(); }
#endif

// Median seconds per call of `work` over `batches` batches of about two milliseconds.
template <class Work>
double SecondsPerCall(Work&& work, int batches) {
  using Clock = std::chrono::steady_clock;
  const auto time = [&](int calls) {
    const auto start = Clock::now();
    for (int k = 0; k < calls; ++k) work();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  const double once = std::max(time(5) / 5, 1e-8);
  const int calls = std::max(1, static_cast<int>(2e-3 / once));
  std::vector<double> each;
  for (int b = 0; b < batches; ++b) each.push_back(time(calls) / calls);
  std::nth_element(each.begin(), each.begin() + batches / 2, each.end());
  return each[static_cast<std::size_t>(batches / 2)];
}

}  // namespace

int main(int argc, char** argv) {
  int batches = 15;
  constexpr std::string_view kBatches = "--batches=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, kBatches.size()) != kBatches || (batches = std::atoi(argv[i] + kBatches.size())) < 1) {
      std::fprintf(stderr, "usage: %s [--batches=N]\n", argv[0]);
      return 2;
    }
  }
  Host host = MakeHost();
  const fs::path settings = Scratch() / ("vortell_web_bench_" + std::to_string(::getpid()) + ".ini");
  const auto settings_for = [&](int selector) {
    std::ofstream(settings, std::ios::binary) << "[Setup]\r\nVortellAR=" << selector << "\r\n";
    return std::optional<fs::path>(settings);
  };
  // Every resolution once beforehand, for some 50 ms: WebAssembly starts on a quickly compiled first
  // form of its code and runs the optimised one only once a function has run for a while.
  for (int selector = 0; selector <= 6; ++selector) {
    const auto file = settings_for(selector);
    const Mesh mesh = BuildMesh(host.Generate(file));
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(7)) {
      (void)host.Generate(file);
      (void)EncodeMeshContent(mesh, MeshFormat::kStl, "spring");
    }
  }
  for (int selector = 0; selector <= 6; ++selector) {
    const auto file = settings_for(selector);
    const double request = SecondsPerCall([&] { (void)host.Generate(file); }, batches);
    const Mesh mesh = BuildMesh(host.Generate(file));
    std::size_t bytes = 0;
    const double stl = SecondsPerCall(
        [&] {
          const auto content = EncodeMeshContent(mesh, MeshFormat::kStl, "spring");
          bytes += std::get<std::string>(content).size();
        },
        batches);
    const GridDimensions dims = SelectResolution(selector);
    std::printf("%d %dx%d %.3f %.3f\n", selector, dims.PointsPerRing, dims.RingCount, request * 1e6,
                stl * 1e6);
    std::fflush(stdout);
    if (bytes == 0) return 1;
  }
  fs::remove(settings);
  return 0;
}
