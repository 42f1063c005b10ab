// What a request costs, against the floor: the work no implementation of the same request can avoid.
//
// BM_Request/AR: one whole request through the exported entry point of the built module, with a
//   settings file of all fourteen keys on disk (VortellAR = AR).
// BM_Floor/AR:   open, read and close the same file once; one sine and one cosine per distinct angle
//   of the shape (each profile point of the circle and each body ring); and as many bytes written into
//   the record, laid out as the request lays them out.
// By default every benchmark is repeated and the repetitions run in a random order; any of these
// flags given on the command line takes precedence.
//
// Then the program prints Request / Floor for each resolution. A slow spell of a shared machine lasts
// long against a benchmark's run, so the ratio is not taken from two runs seconds apart: it is the
// median over rounds of a batch of requests timed right next to a batch of floors (which goes first
// alternates). --ratio_rounds=N sets the number of rounds (0: no ratios).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/shortest_decimal.h"
#include "geometry/shape_params.h"
#include "module_host.h"
#include "settings/settings_schema.h"
#include "vortell/plugin_abi.h"

namespace {

namespace fs = std::filesystem;

// The grid the plug-in picks, from the schema's table.
struct Resolution {
  int points, rings;
};

Resolution ResolutionOf(int selector) {
  const vortell::GridDimensions dims = vortell::SelectResolution(selector);
  return {dims.PointsPerRing, dims.RingCount};
}

fs::path SettingsFile(int selector) {
  const fs::path path = fs::temp_directory_path() / ("vortell_bench_" + std::to_string(::getpid()) + "_" +
                                                     std::to_string(selector) + ".ini");
  if (!fs::exists(path)) {
    // Every key, as a host that writes them all does: the defaults and the resolution.
    std::ofstream out(path);
    out << "[Setup]\r\n";
    for (const auto& setting : vortell::Settings()) {
      out << setting.name << '='
          << (setting.name == "VortellAR" ? std::to_string(selector)
                                          : vortell::ShortestDecimal(setting.default_value))
          << "\r\n";
    }
  }
  return path;
}

// The module as a host loads it (the tests' loader); the benchmark cannot run without it.
const vortell::test::Module& LoadedModule() {
  static const vortell::test::Module module;
  if (module.exec == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", VORTELL_MODULE_PATH, dlerror());
    std::exit(2);
  }
  return module;
}

SurfaceGrid& Record() {
  static const auto record = std::make_unique<SurfaceGrid>();
  return *record;
}

// One request for selector AR, as the host makes it.
class RequestWork {
 public:
  explicit RequestWork(int selector) {
    const std::string narrow = SettingsFile(selector).string();
    path_.assign(narrow.begin(), narrow.end());
  }
  void operator()() {
    const VortellChar16* location = path_.c_str();
    LoadedModule().exec(&location, &Record());
    benchmark::ClobberMemory();
  }

 private:
  std::u16string path_;
};

// The floor for selector AR.
class FloorWork {
 public:
  explicit FloorWork(int selector)
      : path_(SettingsFile(selector).string()),
        r_(ResolutionOf(selector)),
        // A capped tube: the circle's distinct points, and the body rings (the caps reuse their angles).
        angles_((r_.points - 1) + (r_.rings - 4)) {}
  void operator()() {
    SurfaceGrid& grid = Record();
    char buffer[4096];
    const int fd = ::open(path_.c_str(), O_RDONLY);
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    benchmark::DoNotOptimize(got);
    double step = 6.283185307179586 / angles_;
    benchmark::DoNotOptimize(step);
    Dbl3D value{0, 0, 0};
    for (int k = 0; k < angles_; ++k) {
      value.X += std::sin(k * step);
      value.Y += std::cos(k * step);
    }
    for (int i = 0; i < r_.points; ++i) {
      for (int ring = 0; ring < r_.rings; ++ring) grid.Points[i][ring] = value;
    }
    benchmark::ClobberMemory();
  }

 private:
  std::string path_;
  Resolution r_;
  int angles_;
};

std::string Label(int selector) {
  const Resolution r = ResolutionOf(selector);
  return std::to_string(r.points) + "x" + std::to_string(r.rings);
}

void BM_Request(benchmark::State& state) {
  const int selector = static_cast<int>(state.range(0));
  RequestWork work(selector);
  for (auto _ : state) work();
  state.SetLabel(Label(selector));
}

void BM_Floor(benchmark::State& state) {
  const int selector = static_cast<int>(state.range(0));
  FloorWork work(selector);
  for (auto _ : state) work();
  state.SetLabel(Label(selector));
}

BENCHMARK(BM_Request)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration: the median of its repetitions, or its only run.
class MedianReporter : public benchmark::ConsoleReporter {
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

// Seconds that `batch` runs of `work` take.
template <class Work>
double TimeBatch(Work& work, int batch) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < batch; ++i) work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The median over `rounds` of (time of a batch of requests) / (time of a batch of floors next to it).
double PairedRatio(int selector, int rounds) {
  RequestWork request(selector);
  FloorWork floor(selector);
  // About a millisecond of requests per batch.
  request();
  const double once = TimeBatch(request, 20) / 20;
  const int batch = std::max(1, static_cast<int>(1e-3 / std::max(once, 1e-9)));
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    double q, f;
    if (round % 2 == 0) {
      q = TimeBatch(request, batch);
      f = TimeBatch(floor, batch);
    } else {
      f = TimeBatch(floor, batch);
      q = TimeBatch(request, batch);
    }
    ratios.push_back(q / f);
  }
  std::nth_element(ratios.begin(), ratios.begin() + rounds / 2, ratios.end());
  return ratios[static_cast<std::size_t>(rounds / 2)];
}

// The command line with the default flags in front, where later flags override earlier ones, and
// without --ratio_rounds, which is ours (its value goes to `rounds`).
std::vector<char*> Arguments(int argc, char** argv, int& rounds) {
  static char repetitions[] = "--benchmark_repetitions=10";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char min_time[] = "--benchmark_min_time=0.05";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  std::vector<char*> args{argv[0], repetitions, interleave, min_time, aggregates};
  constexpr std::string_view kRounds = "--ratio_rounds=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, kRounds.size()) == kRounds) {
      rounds = std::max(0, std::atoi(argv[i] + kRounds.size()));
    } else {
      args.push_back(argv[i]);
    }
  }
  args.push_back(nullptr);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 301;
  std::vector<char*> args = Arguments(argc, argv, rounds);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (rounds > 0) {
    std::printf("\n%-10s %-9s %12s %12s %8s\n", "VortellAR", "grid", "request us", "floor us", "ratio");
    for (int selector = 0; selector <= 6; ++selector) {
      const auto time_of = [&](const char* name) {
        const auto found = reporter.times.find(name + std::to_string(selector));
        return found == reporter.times.end() ? std::nan("") : found->second;
      };
      std::printf("%-10d %-9s %12.2f %12.2f %8.2f\n", selector, Label(selector).c_str(),
                  time_of("BM_Request/"), time_of("BM_Floor/"), PairedRatio(selector, rounds));
    }
  }
  for (int selector = 0; selector <= 6; ++selector) fs::remove(SettingsFile(selector));
  return 0;
}
