#include "cli/batch.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "cli/app.h"
#include "cli/standard_streams.h"
#include "common/subject_error.h"
#include "common/utf.h"
#include "mesh/clearance.h"
#include "output/progress.h"
#include "report/settings_report.h"

namespace vortell::tool {

namespace fs = std::filesystem;

void AddSettingsArguments(CLI::App& command, BatchOptions& batch) {
  // Every reader of the settings opens them by name, so stdin goes by a name that opens it.
  const CLI::Validator stdin_name(
      [](std::string& text) {
        if (NamesStdin(text)) text = kStdinPath;
        return std::string();
      },
      "");
  command.add_option("settings", batch.settings)->transform(stdin_name);
}

void AddBatchFlags(CLI::App& command, BatchOptions& batch, bool strict) {
  if (strict) command.add_flag("--strict", batch.strict)->disable_flag_override();
  command.add_flag("-q,--quiet", batch.quiet)->disable_flag_override();
}

std::string WarningOptionsHelp(bool writes) {
  return std::string(
             "  --strict             treat warnings about the settings or the shape as errors\n"
             "                       (exit 2, nothing ") +
         (writes ? "written)\n"
                   "  -q, --quiet          print no warnings, progress or \"wrote\" lines; errors still\n"
                   "                       show\n"
                 : "shown)\n"
                   "  -q, --quiet          print no warnings or progress; errors still show\n");
}

namespace {

// A whole number from 1 to 1024.
const CLI::Validator kJobCount(
    [](std::string& text) {
      unsigned value = 0;
      // from_chars skips no spaces, takes no sign and reports an overflow as an error. "8x" gives
      // 8 but stops before the x, so the comparison with the text's end refuses it. 0 is refused
      // too, since in jobs it means one per core.
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      const bool ok = error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 1024;
      return ok ? std::string() : text + " is not a whole number from 1 to 1024";
    },
    "N");

}  // namespace

void AddJobsOption(CLI::App& command, BatchOptions& batch) {
  command.add_option("-j,--jobs", batch.jobs)->expected(1)->check(kJobCount);
}

unsigned Workers(const BatchOptions& batch) {
  if (batch.jobs > 0) return batch.jobs;
  // The CPUs this process may run on (taskset, a container's or CI's share), not the machine's.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::optional<fs::path> SettingsAt(const BatchOptions& batch, std::size_t k) {
  if (batch.settings.empty()) return std::nullopt;
  // The index is not checked: k must be below ShapeCount.
  return batch.settings[k];
}

std::size_t ShapeCount(const BatchOptions& batch) { return std::max<std::size_t>(1, batch.settings.size()); }

void ShapeReport::Warn(std::string_view subject, std::string_view problem) {
  lines_.push_back({false, ErrorLine(subject, problem)});
}

void ShapeReport::Error(std::string_view subject, std::string_view problem) {
  Warn(subject, problem);
  status_ = 2;
}

void ShapeReport::Wrote(const fs::path& path, const std::string& what) {
  if (!quiet_) lines_.push_back({true, "wrote " + OneLineText(path.string()) + " (" + what + ")\n"});
}

void ShapeReport::Print() const {
  for (const auto& line : lines_) {
    if (line.out) {
      PrintOut(line.text);
    } else {
      std::fputs(line.text.c_str(), stderr);
    }
  }
}

namespace {

// What the batch knows before its first shape.
struct BatchContext {
  const PluginModule& module;
  const BatchOptions& batch;
  std::mutex module_lock;                   // one request at a time, as the module demands
  std::optional<SubjectError> stdin_error;  // why stdin could not be read, when a settings file is it
};

// Shape k with its warnings in `report` (found only when someone reads them); nothing when its file
// cannot be read, its request fails, or --strict refuses its warnings.
std::optional<Shape> MakeShape(BatchContext& context, std::size_t k, ShapeReport& report) {
  const BatchOptions& batch = context.batch;
  Shape shape;
  shape.settings = SettingsAt(batch, k);
  try {
    if (shape.settings) {
      if (context.stdin_error && *shape.settings == kStdinPath) throw *context.stdin_error;
      CheckReadableFile(*shape.settings);
    }
    const std::lock_guard lock(context.module_lock);
    shape.grid = context.module.Generate(shape.settings);
  } catch (const SubjectError& e) {
    report.Error(e.subject(), e.what());
    return std::nullopt;
  }
  shape.mesh = BuildMesh(shape.grid);
  // Finding the warnings costs more than making the mesh: only when someone reads them.
  if (!batch.quiet || batch.strict) {
    if (shape.settings) shape.warnings = SettingsWarnings(*shape.settings);
    for (auto& w : ShapeWarnings(shape.grid, shape.mesh)) shape.warnings.push_back(std::move(w));
  }
  const std::string subject = shape.settings ? shape.settings->string() : std::string("(defaults)");
  for (const auto& w : shape.warnings) {
    if (batch.strict) {
      report.Error(subject, "error: " + w);
    } else {
      report.Warn(subject, "warning: " + w);
    }
  }
  if (batch.strict && !shape.warnings.empty()) return std::nullopt;
  return shape;
}

// What became of one shape, for the printing thread.
struct Outcome {
  explicit Outcome(bool quiet) : report(quiet) {}
  ShapeReport report;
  std::optional<Shape> shape;  // kept only for a ShapeAction
  std::exception_ptr failure;  // anything but a SubjectError: it ends the batch in this shape's place
};

// The batch's shapes, made on `threads` threads (the one that takes them among them) and handed out
// in order. Threads claim the next shape not yet begun; the taking thread makes shapes too while the
// one it waits for is not done, so a hand-off wakes a thread only when it really waits: the taker at
// the end of the batch or behind one slow shape, the others when they are a window ahead of it.
class BatchShapes {
 public:
  using Make = std::function<Outcome(std::size_t k)>;
  BatchShapes(std::size_t count, unsigned threads, Make make)
      : make_(std::move(make)), slots_(count), window_(8 * std::size_t{threads}) {
    for (unsigned t = 1; t < threads; ++t) helpers_.emplace_back([this] { Help(); });
  }
  ~BatchShapes() { Stop(); }
  BatchShapes(const BatchShapes&) = delete;
  BatchShapes& operator=(const BatchShapes&) = delete;

  // Shape k's outcome; k counts up from 0 by one.
  Outcome Take(std::size_t k) {
    std::unique_lock lock(mutex_);
    while (!slots_[k]) {
      if (Claimable()) {
        MakeOne(lock);
        continue;
      }
      taker_waits_ = true;
      made_.wait(lock);
      taker_waits_ = false;
    }
    Outcome outcome = std::move(*slots_[k]);
    slots_[k].reset();
    taken_ = k + 1;
    // The helpers waiting for room go on together once half the window is free.
    if (helpers_wait_ > 0 && next_ <= taken_ + window_ / 2) room_.notify_all();
    return outcome;
  }

  // No shape is begun any more; those under way are finished (their files whole) before it returns.
  void Stop() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    for (auto& t : helpers_) t.join();
    helpers_.clear();
  }

 private:
  bool Claimable() const { return !stop_ && next_ < slots_.size() && next_ < taken_ + window_; }

  // Makes the next shape with `lock` released meanwhile.
  std::size_t MakeOne(std::unique_lock<std::mutex>& lock) {
    const std::size_t k = next_++;
    lock.unlock();
    Outcome outcome = make_(k);
    lock.lock();
    slots_[k] = std::move(outcome);
    return k;
  }

  void Help() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (!stop_ && next_ < slots_.size() && !Claimable()) {
        ++helpers_wait_;
        room_.wait(lock);
        --helpers_wait_;
      }
      if (stop_ || next_ >= slots_.size()) return;
      const std::size_t k = MakeOne(lock);
      if (taker_waits_ && k == taken_) made_.notify_one();
    }
  }

  Make make_;
  std::mutex mutex_;
  std::condition_variable made_;  // the taker waits here for the shape it takes next
  std::condition_variable room_;  // helpers wait here while they are a window ahead of the taker
  std::vector<std::optional<Outcome>> slots_;
  std::size_t window_, next_ = 0, taken_ = 0, helpers_wait_ = 0;
  bool taker_waits_ = false, stop_ = false;
  std::vector<std::thread> helpers_;
};

// The batch itself: `work` on whichever thread makes a shape, `act` on this one.
int RunBatch(const fs::path& plugin, const BatchOptions& batch, const ShapeWork& work, const ShapeAction& act,
             unsigned workers) {
  const PluginModule module(plugin);
  BatchContext context{module, batch, {}, {}};
  if (std::find(batch.settings.begin(), batch.settings.end(), fs::path(kStdinPath)) != batch.settings.end()) {
    try {
      ReadStdinOnce();
    } catch (const SubjectError& e) {
      context.stdin_error = e;
    }
  }
  const std::size_t inputs = ShapeCount(batch);
  workers = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, workers), inputs));
  BatchShapes shapes(inputs, workers, [&](std::size_t k) {
    Outcome outcome(batch.quiet);
    try {
      outcome.shape = MakeShape(context, k, outcome.report);
      if (outcome.shape && work) {
        try {
          work(k, *outcome.shape, outcome.report);
        } catch (const SubjectError& e) {
          outcome.report.Error(e.subject(), e.what());
        }
      }
      if (!act) outcome.shape.reset();
    } catch (...) {
      outcome.failure = std::current_exception();
    }
    return outcome;
  });
  Progress progress(inputs, !batch.quiet);
  int status = 0;
  for (std::size_t k = 0; k < inputs; ++k) {
    Outcome outcome = shapes.Take(k);
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    progress.Clear();
    outcome.report.Print();
    status = std::max(status, outcome.report.status());
    if (act && outcome.shape) {
      // What act's own printing fails with is told by errno.
      errno = 0;
      try {
        status = std::max(status, act(module, k, *outcome.shape));
      } catch (const SubjectError& e) {
        PrintError(e.subject(), e.what());
        status = 2;
      }
    }
    // Nobody hears of the rest: the files under way are finished, no other is begun.
    if (StdoutFailed()) break;
    progress.Step();
  }
  return status;
}

}  // namespace

int WriteEachShape(const fs::path& plugin, const BatchOptions& batch, const ShapeWork& work,
                   unsigned workers) {
  return RunBatch(plugin, batch, work, {}, workers);
}

int ForEachShape(const fs::path& plugin, const BatchOptions& batch, const ShapeAction& act) {
  return RunBatch(plugin, batch, {}, act, 1);
}

}  // namespace vortell::tool
