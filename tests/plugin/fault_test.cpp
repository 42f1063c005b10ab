// Allocation failure at every allocation a request makes: the failure reaches the host's call as
// std::bad_alloc, the record is untouched, nothing leaks (LeakSanitizer, in the sanitizer build), and
// the next request gives the same record as if nothing had failed.
//
// This program replaces the global allocation functions; it exports them, so the module that it loads
// allocates through them too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "module_host.h"
#include "record_pattern.h"
#include "scratch_folder.h"

namespace {

std::atomic<long> g_allocations{0};
std::atomic<long> g_fail_at{-1};  // the allocation number that fails; -1: none

void* Allocate(std::size_t size) {
  const long number = ++g_allocations;
  if (number == g_fail_at.load()) throw std::bad_alloc();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace vortell::test;

// Fails each allocation of a request for `settings_path` in turn; at least `least` allocations.
void ExpectEveryAllocationToFail(const std::filesystem::path& settings_path, long least) {
  const Module module;
  ASSERT_NE(module.exec, nullptr);
  const std::u16string path = Utf16(settings_path.string());
  const VortellChar16* location = path.c_str();

  Record reference;
  g_allocations = 0;
  module.exec(&location, reference.grid());
  const long allocations = g_allocations.load();
  ASSERT_GE(allocations, least);

  for (long k = 1; k <= allocations; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(allocations));
    Record record, pattern;
    FillRecordPattern(record.bytes(), kRecordSize, static_cast<std::uint32_t>(k));
    FillRecordPattern(pattern.bytes(), kRecordSize, static_cast<std::uint32_t>(k));
    g_allocations = 0;
    g_fail_at = k;
    EXPECT_THROW(module.exec(&location, record.grid()), std::bad_alloc);
    g_fail_at = -1;
    EXPECT_EQ(std::memcmp(record.bytes(), pattern.bytes(), kRecordSize), 0) << "the record was touched";

    Record after;
    module.exec(&location, after.grid());
    EXPECT_EQ(std::memcmp(after.bytes(), reference.bytes(), kRecordSize), 0);
  }
}

// Every key set, with values long enough that their texts (and the decimal's digits) need memory of
// their own, and a line after them that makes the file too large for a single read.
std::string LargeSettings() {
  return "[Setup]\nTotalVortells=37.500000000000000000000000\nWidthTop=00000000000000000000000000030\n"
         "WidthBtm=16\nZPosTop=12\nZPosBtm=240\nDemtTop=200\nDemtBtm=150\nClockwize=-1\nVortellAR=4\n"
         "ShapeNum=3\nShapeRotated=1\nShapeCrystallized=0\nShapeArranged=0\nisCylinder=0\n"
         "Note=" +
         std::string(6000, 'n') + "\n";
}

class AllocationFailure : public ScratchFolderTest {};

TEST_F(AllocationFailure, EveryAllocationOfARequest) {
  const std::filesystem::path file = dir_ / "settings.ini";
  std::ofstream(file, std::ios::binary) << LargeSettings();
  // The file's bytes beyond one read, two value texts and the decimal's digits.
  ExpectEveryAllocationToFail(file, 4);
}

TEST_F(AllocationFailure, EveryAllocationWithALongFileName) {
  // A name too long for the reader's own buffer: it then needs memory of its own.
  std::filesystem::path folder = dir_;
  for (int level = 0; level < 6; ++level) folder /= std::string(200, static_cast<char>('a' + level));
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "settings.ini";
  ASSERT_GT(file.string().size(), 1024u);
  std::ofstream(file, std::ios::binary) << LargeSettings();
  ExpectEveryAllocationToFail(file, 5);
}

}  // namespace
