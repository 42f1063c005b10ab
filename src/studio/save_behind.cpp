/*
 * Passes contents from callers to one writer thread through a single slot under a mutex, and
 * passes a failed write back as an exception pointer. If B and then C arrive while A is being
 * written, only C is written next, with A as its `before`.
 */
#include "studio/save_behind.h"

#include <utility>

namespace vortell {

SaveBehind::SaveBehind(Write write) : write_(std::move(write)), saver_([this] { Run(); }) {}

SaveBehind::~SaveBehind() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  saver_.join();
}

void SaveBehind::Save(std::optional<std::string> before, std::string after) {
  {
    const std::lock_guard lock(mutex_);
    if (failure_) return;
    // With a save pending, the caller's `before` may never reach the file, so the saver's own
    // record stands.
    if (!waiting_ && !busy_) on_disk_ = std::move(before);
    waiting_ = std::move(after);  // in place of the one waiting, if any
  }
  changed_.notify_all();
}

std::exception_ptr SaveBehind::Wait() {
  std::unique_lock lock(mutex_);
  // The slot is emptied before its write starts, so an empty slot alone does not mean saved.
  changed_.wait(lock, [&] { return !waiting_ && !busy_; });
  return std::exchange(failure_, nullptr);
}

std::exception_ptr SaveBehind::TakeFailure() {
  const std::lock_guard lock(mutex_);
  return std::exchange(failure_, nullptr);
}

void SaveBehind::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return waiting_ || stopping_; });
    if (!waiting_) return;  // stopping, with nothing left to save
    std::string content = std::move(*waiting_);
    waiting_.reset();
    const std::optional<std::string> before = on_disk_;
    busy_ = true;
    // Unlocked during the write, so that Save can fill the slot meanwhile.
    lock.unlock();
    std::exception_ptr failure;
    try {
      write_(before, content);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    busy_ = false;
    if (failure) {
      failure_ = failure;
      waiting_.reset();  // made on top of the lost one
    } else {
      on_disk_ = std::move(content);
    }
    changed_.notify_all();
  }
}

}  // namespace vortell
