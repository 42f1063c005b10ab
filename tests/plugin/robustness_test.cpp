// Hostile settings paths and concurrent calls of the display entry: the request gives the defaults or
// what the file holds, and never hangs or crashes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "module_host.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace vortell::test;

class HostilePaths : public ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    ASSERT_NE(module_.exec, nullptr);
    const VortellChar16* none = nullptr;
    module_.exec(&none, defaults_.grid());
    const Settings square("[Setup]\nShapeNum=2\nVortellAR=1\n");
    RunRequest(module_, square.path(), square_);
  }

  Record RunUtf16(const std::u16string& path) {
    Record record;
    const VortellChar16* location = path.c_str();
    module_.exec(&location, record.grid());
    return record;
  }
  static bool Same(const Record& a, const Record& b) {
    return std::memcmp(a.bytes(), b.bytes(), kRecordSize) == 0;
  }

  Module module_;
  Record defaults_, square_;
};

TEST_F(HostilePaths, NotARegularFileGivesTheDefaults) {
  const fs::path fifo = dir_ / "settings.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& path :
       {dir_, fifo, fs::path("/dev/null"), fs::path("/dev/zero"), dir_ / "missing.ini"}) {
    SCOPED_TRACE(path.string());
    Record record;
    RunRequest(module_, path.string(), record);  // a FIFO without a writer must not block
    EXPECT_TRUE(Same(record, defaults_));
  }
}

TEST_F(HostilePaths, FifoGivesWhatItHoldsAtTheTime) {
  const fs::path fifo = dir_ / "settings.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for writing (read-write, so that opening does not wait for a reader), with settings
  // waiting in it: the request takes them without waiting for more.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const std::string text = "[Setup]\nShapeNum=2\nVortellAR=1\n";
  ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  Record first, second;
  RunRequest(module_, fifo.string(), first);
  EXPECT_TRUE(Same(first, square_));
  // Nothing left: the defaults, again without waiting.
  RunRequest(module_, fifo.string(), second);
  EXPECT_TRUE(Same(second, defaults_));
  ::close(writer);
}

TEST_F(HostilePaths, FileThatChangesOrDisappearsBetweenRequests) {
  const fs::path path = dir_ / "moving.ini";
  std::ofstream(path) << "[Setup]\nShapeNum=2\nVortellAR=1\n";
  Record first, second, third;
  RunRequest(module_, path.string(), first);
  EXPECT_TRUE(Same(first, square_));
  std::ofstream(path) << "[Setup]\n";
  RunRequest(module_, path.string(), second);
  EXPECT_TRUE(Same(second, defaults_));
  std::ofstream(path) << "[Setup]\nShapeNum=2\nVortellAR=1\n";
  RunRequest(module_, path.string(), first);
  fs::remove(path);
  RunRequest(module_, path.string(), third);
  EXPECT_TRUE(Same(first, square_));
  EXPECT_TRUE(Same(third, defaults_));
}

TEST_F(HostilePaths, FilesAroundOneReadsWorth) {
  // The settings come last, so they straddle or follow the end of the first read.
  const std::string tail = "\n[Setup]\nShapeNum=2\nVortellAR=1\n";
  for (const std::size_t size : {4000u, 4095u, 4096u, 4097u, 4120u, 8192u, 8193u, 20000u}) {
    SCOPED_TRACE(size);
    const fs::path path = dir_ / ("sized_" + std::to_string(size) + ".ini");
    std::ofstream(path, std::ios::binary)
        << "[Other]\nPad=" << std::string(size - 12 - tail.size(), 'p') << tail;
    ASSERT_EQ(fs::file_size(path), size);
    Record record;
    RunRequest(module_, path.string(), record);
    EXPECT_TRUE(Same(record, square_));
  }
}

TEST_F(HostilePaths, HundredMegabytesOfJunkComplete) {
  const fs::path path = dir_ / "junk.ini";
  {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(7);
    std::vector<char> block(1 << 20);
    for (int mb = 0; mb < 100; ++mb) {
      for (auto& c : block) c = static_cast<char>(random());
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // What the plug-in reads comes after all of it.
    out << "\n[Setup]\nShapeNum=2\nVortellAR=1\n";
  }
  Record record;
  RunRequest(module_, path.string(), record);
  // Random bytes may well hold a "[Setup]" of their own; then that one counts. Either way the request
  // completes with a whole, valid record.
  EXPECT_TRUE(record.bytes()[0] == 0 || record.bytes()[0] == 3);
  EXPECT_EQ((record.Int32At(4) - 1) * (record.Int32At(8) - 1), 1024);
}

TEST_F(HostilePaths, NonAsciiAndBrokenPaths) {
  const std::string name = "r\xC3\xA9glages \xF0\x9F\x8C\x80.ini";  // "réglages 🌀.ini"
  std::ofstream(dir_ / name) << "[Setup]\nShapeNum=2\nVortellAR=1\n";
  const std::u16string wide = Utf16(dir_.string()) + u"/r\u00E9glages \U0001F300.ini";
  EXPECT_TRUE(Same(RunUtf16(wide), square_));
  // An unpaired surrogate names no file.
  EXPECT_TRUE(Same(RunUtf16(Utf16(dir_.string()) + u"/r\xD800glages.ini"), defaults_));
  EXPECT_TRUE(Same(RunUtf16(u"\xDC00"), defaults_));
}

TEST(DisplayEntry, FromSeveralThreadsWhileARequestRuns) {
  const Module module;
  ASSERT_NE(module.name, nullptr);
  const VortellChar16* expected = module.name();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!stop) {
        const VortellChar16* entry = module.name();
        if (entry != expected || std::u16string(entry) != u"Vortell,3") ++wrong;
        ++calls;
      }
    });
  }
  // Requests run while the threads are calling: wait until they are, and go on until they have
  // called many more times.
  while (calls.load() < 100) std::this_thread::yield();
  const int before = calls.load();
  for (int k = 0; k < 20 || calls.load() < before + 1000; ++k) {
    Record record;
    const VortellChar16* none = nullptr;
    module.exec(&none, record.grid());
  }
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
