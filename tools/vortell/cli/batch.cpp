#include "cli/batch.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "cli/app.h"
#include "common/subject_error.h"
#include "common/utf.h"
#include "mesh/clearance.h"
#include "output/progress.h"
#include "report/settings_report.h"

namespace vortell::tool {

namespace fs = std::filesystem;

void AddSettingsArguments(CLI::App& command, BatchOptions& batch) {
  command.add_option("settings", batch.settings);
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

std::vector<std::optional<SubjectError>> UnreadableFiles(const BatchOptions& batch) {
  std::vector<std::optional<SubjectError>> refused(batch.settings.size());
  for (std::size_t k = 0; k < batch.settings.size(); ++k) {
    try {
      CheckReadableFile(batch.settings[k]);
    } catch (const SubjectError& e) {
      refused[k] = e;
    }
  }
  return refused;
}

std::optional<fs::path> SettingsAt(const BatchOptions& batch, std::size_t k) {
  if (batch.settings.empty()) return std::nullopt;
  return batch.settings[k];
}

std::size_t ShapeCount(const BatchOptions& batch) { return std::max<std::size_t>(1, batch.settings.size()); }

namespace {

// Shape k with its warnings (only when someone reads them), prepared unless --strict skips it; nothing
// for a file that cannot be read (`skip`).
Shape MakeShape(const PluginModule& module, std::mutex* module_lock, const BatchOptions& batch, std::size_t k,
                const ShapePrepare& prepare, const std::vector<std::optional<SubjectError>>& skip) {
  Shape shape;
  shape.settings = SettingsAt(batch, k);
  if (k < skip.size() && skip[k]) return shape;
  if (module_lock != nullptr) {
    const std::lock_guard lock(*module_lock);
    shape.grid = module.Generate(shape.settings);
  } else {
    shape.grid = module.Generate(shape.settings);
  }
  shape.mesh = BuildMesh(shape.grid);
  // Finding the warnings costs more than making the mesh: only when someone reads them.
  if (!batch.quiet || batch.strict) {
    if (shape.settings) shape.warnings = SettingsWarnings(*shape.settings);
    for (auto& w : ShapeWarnings(shape.grid, shape.mesh)) shape.warnings.push_back(std::move(w));
  }
  if (prepare && !(batch.strict && !shape.warnings.empty())) prepare(k, shape);
  return shape;
}

// Shapes made ahead on worker threads, handed out in the batch's order. A failure while making shape
// k is handed out in its place, so it ends the batch where it would have without workers.
class ShapeWorkers {
 public:
  ShapeWorkers(const PluginModule& module, const BatchOptions& batch, const ShapePrepare& prepare,
               const std::vector<std::optional<SubjectError>>& skip, std::size_t count, unsigned workers)
      : slots_(count) {
    // Each worker runs at most a few shapes ahead of the one handed out, so memory stays bounded.
    const std::size_t ahead = 2 * std::size_t{workers};
    for (unsigned w = 0; w < workers; ++w) {
      threads_.emplace_back([this, &module, &batch, &prepare, &skip, ahead] {
        for (;;) {
          std::size_t k;
          {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || next_ >= slots_.size() || next_ < taken_ + ahead; });
            if (stop_ || next_ >= slots_.size()) return;
            k = next_++;
          }
          Slot slot;
          try {
            slot.shape = MakeShape(module, &module_lock_, batch, k, prepare, skip);
          } catch (...) {
            slot.error = std::current_exception();
          }
          const std::lock_guard lock(mutex_);
          slots_[k] = std::move(slot);
          changed_.notify_all();
        }
      });
    }
  }
  ~ShapeWorkers() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
  }
  ShapeWorkers(const ShapeWorkers&) = delete;
  ShapeWorkers& operator=(const ShapeWorkers&) = delete;

  // Shape k, once made; k counts up from 0 by one.
  Shape Take(std::size_t k) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return slots_[k].has_value(); });
    Slot slot = std::move(*slots_[k]);
    slots_[k].reset();
    taken_ = k + 1;
    changed_.notify_all();
    lock.unlock();
    if (slot.error) std::rethrow_exception(slot.error);
    return std::move(slot.shape);
  }

 private:
  struct Slot {
    Shape shape;
    std::exception_ptr error;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<Slot>> slots_;
  std::size_t next_ = 0, taken_ = 0;
  bool stop_ = false;
  std::mutex module_lock_;
  std::vector<std::thread> threads_;
};

}  // namespace

int ForEachShape(const fs::path& plugin, const BatchOptions& batch, const ShapeAction& act,
                 const ShapePrepare& prepare, unsigned workers) {
  // A file that cannot be read is one line in its place; the others are still done.
  const auto unreadable = UnreadableFiles(batch);
  const PluginModule module(plugin);
  const std::size_t inputs = ShapeCount(batch);
  workers = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, workers), inputs));
  std::optional<ShapeWorkers> ahead;
  if (workers > 1) ahead.emplace(module, batch, prepare, unreadable, inputs, workers);
  Progress progress(inputs, !batch.quiet);
  int status = 0;
  for (std::size_t k = 0; k < inputs; ++k) {
    const Shape shape = ahead ? ahead->Take(k) : MakeShape(module, nullptr, batch, k, prepare, unreadable);
    const std::string subject = shape.settings ? shape.settings->string() : std::string("(defaults)");
    progress.Clear();
    if (k < unreadable.size() && unreadable[k]) {
      PrintError(unreadable[k]->subject(), unreadable[k]->what());
      status = 2;
      progress.Step();
      continue;
    }
    for (const auto& w : shape.warnings) PrintError(subject, (batch.strict ? "error: " : "warning: ") + w);
    if (batch.strict && !shape.warnings.empty()) {
      status = 2;
    } else {
      try {
        status = std::max(status, act(module, k, shape));
      } catch (const SubjectError& e) {
        PrintError(e.subject(), e.what());
        status = 2;
      }
    }
    progress.Step();
  }
  return status;
}

void Wrote(const BatchOptions& batch, const fs::path& path, const std::string& what) {
  if (!batch.quiet) std::printf("wrote %s (%s)\n", ShownText(path.string()).c_str(), what.c_str());
}

}  // namespace vortell::tool
