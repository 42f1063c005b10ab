// Settings files and the decimal symbol on POSIX systems.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/utf.h"
#include "ini/ini_text.h"
#include "platform/ini_reader.h"

namespace vortell::platform {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The bytes of a regular file, in `head` when they fit and in `more` otherwise; empty for anything
// else or on any error. Opening without blocking keeps a FIFO from stalling the request.
std::string_view ReadSettingsFile(const char* name, std::array<char, 4096>& head, std::string& more) {
  const FileDescriptor fd(::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return {};
  // A settings file fits one read. A read that does not fill the buffer has met the end of a regular
  // file (Linux ends such a read early only there), or took what a FIFO or device holds just now,
  // which is all that a request that must not wait can take. Only a full buffer needs to know what
  // the file is before reading on: /dev/zero, for one, never ends.
  ssize_t got;
  do {
    got = ::read(fd.get(), head.data(), head.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) return {};  // a directory, for one
  if (static_cast<std::size_t>(got) < head.size()) return {head.data(), static_cast<std::size_t>(got)};

  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // Read on, as much as the file holds now; a size that is no larger than what was read (the file
  // grew, or the file system reports none) reads on until the end.
  const auto expected = static_cast<std::size_t>(info.st_size);
  const bool sized = expected > head.size();
  more.assign(head.data(), head.size());
  std::size_t total = more.size();
  more.resize(sized ? expected : 2 * total);
  for (;;) {
    if (total == more.size()) {
      if (sized) break;
      more.resize(2 * total);
    }
    got = ::read(fd.get(), more.data() + total, more.size() - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  more.resize(total);
  return more;
}

}  // namespace

IniReader::IniReader(std::u16string_view path) : path_(path) {}

IniReader::~IniReader() = default;

void IniReader::ReadAll(std::u16string_view section, const ini::IniKeys& keys,
                        std::span<std::u16string> values) {
  if (!loaded_ && !path_.empty()) {
    // File names are bytes here: U+DC80..U+DCFF stand for bytes that are not UTF-8 (the tool passes
    // such names so). A short name needs no memory of its own.
    char short_name[1024];
    const std::size_t length = EncodeFileName(path_, short_name, sizeof short_name - 1);
    if (length < sizeof short_name) {
      short_name[length] = '\0';
      bytes_ = ReadSettingsFile(short_name, head_, more_);
    } else {
      bytes_ = ReadSettingsFile(EncodeFileName(path_).c_str(), head_, more_);
    }
  }
  loaded_ = true;
  ini::LookupIniValues(bytes_, section, keys, values);
}

char16_t ReadDecimalSeparator() {
  // The locale named by LC_ALL, LC_NUMERIC or LANG, looked at on its own so that the process's
  // global locale stays as the host set it.
  const locale_t locale = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return u'.';
  const std::string symbol = ::nl_langinfo_l(RADIXCHAR, locale);
  ::freelocale(locale);
  // One character of at most three UTF-8 bytes is one UTF-16 unit.
  const auto b0 = symbol.empty() ? 0u : static_cast<unsigned char>(symbol[0]);
  if (symbol.size() == 1 && b0 < 0x80) return static_cast<char16_t>(b0);
  if (symbol.size() == 2 && (b0 & 0xE0) == 0xC0) {
    return static_cast<char16_t>(((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(symbol[1]) & 0x3Fu));
  }
  if (symbol.size() == 3 && (b0 & 0xF0) == 0xE0) {
    return static_cast<char16_t>(((b0 & 0x0Fu) << 12) |
                                 ((static_cast<unsigned char>(symbol[1]) & 0x3Fu) << 6) |
                                 (static_cast<unsigned char>(symbol[2]) & 0x3Fu));
  }
  return u'.';
}

}  // namespace vortell::platform
