// What a request costs, against the floor: the work no implementation of the same request can avoid.
//
// BM_Request/AR: one whole request through the exported entry point of the built module, with a
//   settings file of all fourteen keys on disk (VortellAR = AR).
// BM_Floor/AR:   open, read and close the same file once; one sine and one cosine per distinct angle
//   of the shape (each profile point of the circle and each body ring); and as many bytes written into
//   the record, laid out as the request lays them out.
// After the runs the program prints Request / Floor for each resolution, from the median of each
// benchmark's repetitions. By default every benchmark is repeated and the repetitions are run in a
// random order, so that a slow spell of the machine falls on requests and floors alike; any of these
// flags given on the command line takes precedence.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vortell/plugin_abi.h"

namespace {

namespace fs = std::filesystem;

struct Resolution {
  int points, rings;
};

Resolution ResolutionOf(int selector) {
  const int points[] = {33, 65, 129, 257, 17, 9, 5};
  const int p = selector >= 0 && selector <= 6 ? points[selector] : 33;
  return {p, 1024 / (p - 1) + 1};
}

fs::path SettingsFile(int selector) {
  const fs::path path = fs::temp_directory_path() / ("vortell_bench_" + std::to_string(::getpid()) + "_" +
                                                     std::to_string(selector) + ".ini");
  if (!fs::exists(path)) {
    std::ofstream(path) << "[Setup]\r\nTotalVortells=40\r\nWidthTop=20\r\nWidthBtm=20\r\nZPosTop=0\r\n"
                           "ZPosBtm=255\r\nDemtTop=234\r\nDemtBtm=234\r\nClockwize=1\r\nVortellAR="
                        << selector
                        << "\r\nShapeNum=0\r\nShapeRotated=0\r\nShapeCrystallized=0\r\nShapeArranged=0\r\n"
                           "isCylinder=0\r\n";
  }
  return path;
}

struct Module {
  Module() {
    handle = dlopen(VORTELL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", VORTELL_MODULE_PATH, dlerror());
      std::exit(2);
    }
    exec = reinterpret_cast<PluginExecOrmo7Fn>(dlsym(handle, "PluginExecOrmo7"));
  }
  void* handle;
  PluginExecOrmo7Fn exec;
};

SurfaceGrid& Record() {
  static const auto record = std::make_unique<SurfaceGrid>();
  return *record;
}

void BM_Request(benchmark::State& state) {
  static const Module module;
  const int selector = static_cast<int>(state.range(0));
  const std::string narrow = SettingsFile(selector).string();
  const std::u16string path(narrow.begin(), narrow.end());
  const VortellChar16* location = path.c_str();
  SurfaceGrid& grid = Record();
  for (auto _ : state) {
    module.exec(&location, &grid);
    benchmark::ClobberMemory();
  }
  const Resolution r = ResolutionOf(selector);
  state.SetLabel(std::to_string(r.points) + "x" + std::to_string(r.rings));
}

void BM_Floor(benchmark::State& state) {
  const int selector = static_cast<int>(state.range(0));
  const std::string path = SettingsFile(selector).string();
  const Resolution r = ResolutionOf(selector);
  // A capped tube: the circle's distinct points, and the body rings (the caps reuse their angles).
  const int angles = (r.points - 1) + (r.rings - 4);
  SurfaceGrid& grid = Record();
  char buffer[4096];
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    benchmark::DoNotOptimize(got);
    double step = 6.283185307179586 / angles;
    benchmark::DoNotOptimize(step);
    Dbl3D value{0, 0, 0};
    for (int k = 0; k < angles; ++k) {
      value.X += std::sin(k * step);
      value.Y += std::cos(k * step);
    }
    for (int i = 0; i < r.points; ++i) {
      for (int ring = 0; ring < r.rings; ++ring) grid.Points[i][ring] = value;
    }
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::to_string(r.points) + "x" + std::to_string(r.rings));
}

BENCHMARK(BM_Request)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration, to print the ratios at the end: the median of its
// repetitions, or its only run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if ((median || single) && run.iterations > 0) times[run.run_name.str()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// The command line with the default flags in front, where later flags override earlier ones.
std::vector<char*> WithDefaults(int argc, char** argv) {
  static char repetitions[] = "--benchmark_repetitions=15";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char min_time[] = "--benchmark_min_time=0.05";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  std::vector<char*> args{argv[0], repetitions, interleave, min_time, aggregates};
  args.insert(args.end(), argv + 1, argv + argc);
  args.push_back(nullptr);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = WithDefaults(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n%-10s %-9s %12s %12s %8s\n", "VortellAR", "grid", "request us", "floor us", "ratio");
  for (int selector = 0; selector <= 6; ++selector) {
    const auto request = reporter.times.find("BM_Request/" + std::to_string(selector));
    const auto floor = reporter.times.find("BM_Floor/" + std::to_string(selector));
    if (request == reporter.times.end() || floor == reporter.times.end()) continue;
    const Resolution r = ResolutionOf(selector);
    std::printf("%-10d %3dx%-5d %12.2f %12.2f %8.2f\n", selector, r.points, r.rings, request->second,
                floor->second, request->second / floor->second);
  }
  for (int selector = 0; selector <= 6; ++selector) fs::remove(SettingsFile(selector));
  return 0;
}
