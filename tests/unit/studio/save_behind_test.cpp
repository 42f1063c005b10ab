// Saving behind the answer: the caller never waits for the disk, contents given during a write are
// saved as the newest one only, a stop waits for the last, and a failure is taken once.
#include "studio/save_behind.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using vortell::SaveBehind;
using Write = std::pair<std::optional<std::string>, std::string>;  // before, after

// A file the saver writes to, in place of what it expects there as the studio's file does: each write
// is logged once it lands, may be held until the test lets it go, and fails while told to.
class Disk {
 public:
  explicit Disk(std::optional<std::string> content = std::nullopt) : content_(std::move(content)) {}
  SaveBehind::Write Writer() {
    return [this](const std::optional<std::string>& before, const std::string& after) {
      std::unique_lock lock(mutex_);
      ++started_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
      if (failing_) throw std::runtime_error("the disk is full");
      if (before != content_) throw std::runtime_error("changed meanwhile");
      content_ = after;
      landed_.emplace_back(before, after);
    };
  }
  void OtherProgramSaves(std::string content) {
    const std::lock_guard lock(mutex_);
    content_ = std::move(content);
  }
  void Hold() { Set(held_, true); }
  void Release() { Set(held_, false); }
  void Fail(bool failing) { Set(failing_, failing); }
  // Returns once `count` writes have begun.
  void AwaitStarted(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_ >= count; });
  }
  std::vector<Write> Landed() {
    const std::lock_guard lock(mutex_);
    return landed_;
  }
  int Started() {
    const std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  void Set(bool& flag, bool value) {
    {
      const std::lock_guard lock(mutex_);
      flag = value;
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> content_;
  bool held_ = false, failing_ = false;
  int started_ = 0;
  std::vector<Write> landed_;
};

std::string Message(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(StudioSaveBehind, TheCallerGoesOnBeforeTheWriteLandsAndAWaitEndsOnceItHas) {
  Disk disk;
  SaveBehind saver(disk.Writer());
  disk.Hold();
  saver.Save(std::nullopt, "[Setup]\r\nWidthTop=5\r\n");  // a file made by the edit
  disk.AwaitStarted(1);
  EXPECT_TRUE(disk.Landed().empty());
  EXPECT_EQ(saver.TakeFailure(), nullptr);  // asking after a failure does not wait either

  bool released = false;
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    released = true;
    disk.Release();
  });
  EXPECT_EQ(saver.Wait(), nullptr);
  EXPECT_TRUE(released);
  release.join();
  EXPECT_EQ(disk.Landed(), (std::vector<Write>{{std::nullopt, "[Setup]\r\nWidthTop=5\r\n"}}));
}

TEST(StudioSaveBehind, ContentsGivenDuringAWriteAreSavedAsTheNewestOnly) {
  Disk disk("a");
  SaveBehind saver(disk.Writer());
  disk.Hold();
  saver.Save("a", "b");
  disk.AwaitStarted(1);
  saver.Save("b", "c");
  saver.Save("c", "d");
  disk.Release();
  EXPECT_EQ(saver.Wait(), nullptr);
  // The newest goes in place of what the write under way left, not of the content it was made on.
  EXPECT_EQ(disk.Landed(), (std::vector<Write>{{"a", "b"}, {"b", "d"}}));
  EXPECT_EQ(disk.Started(), 2);

  // Once all is saved, the next save goes in place of what the caller found: another program's.
  disk.OtherProgramSaves("x");
  saver.Save("x", "y");
  EXPECT_EQ(saver.Wait(), nullptr);
  EXPECT_EQ(disk.Landed().back(), (Write{"x", "y"}));
}

// Given faster than the saver wakes, each content goes in place of what the one before leaves.
TEST(StudioSaveBehind, ContentsGivenInARowNeverStandInEachOthersWay) {
  for (int round = 0; round < 100; ++round) {
    Disk disk("0");
    SaveBehind saver(disk.Writer());
    for (int edit = 1; edit <= 3; ++edit) saver.Save(std::to_string(edit - 1), std::to_string(edit));
    ASSERT_EQ(saver.Wait(), nullptr) << "round " << round;
    ASSERT_EQ(disk.Landed().back().second, "3");
  }
}

TEST(StudioSaveBehind, AStopWaitsForTheLastContentGiven) {
  Disk disk("a");
  std::thread release;
  {
    SaveBehind saver(disk.Writer());
    disk.Hold();
    saver.Save("a", "b");
    disk.AwaitStarted(1);
    saver.Save("b", "c");
    // Let the write go once the stop has most likely begun; the stop waits for both either way.
    release = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      disk.Release();
    });
  }
  release.join();
  EXPECT_EQ(disk.Landed(), (std::vector<Write>{{"a", "b"}, {"b", "c"}}));
}

TEST(StudioSaveBehind, AFailedSaveIsTakenOnceAndLosesTheContentsGivenOnTopOfIt) {
  Disk disk("a");
  SaveBehind saver(disk.Writer());
  disk.Hold();
  disk.Fail(true);
  saver.Save("a", "b");
  disk.AwaitStarted(1);
  saver.Save("b", "c");  // made on top of the one that fails
  disk.Release();
  const std::exception_ptr failure = saver.Wait();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(Message(failure), "the disk is full");
  EXPECT_EQ(saver.Wait(), nullptr);
  EXPECT_EQ(saver.TakeFailure(), nullptr);
  EXPECT_EQ(disk.Started(), 1);
  EXPECT_TRUE(disk.Landed().empty());

  // Once taken, saving goes on from what the caller finds in the file, not what the lost write expected.
  disk.Fail(false);
  saver.Save("a", "e");
  EXPECT_EQ(saver.Wait(), nullptr);
  EXPECT_EQ(disk.Landed(), (std::vector<Write>{{"a", "e"}}));
}

}  // namespace
