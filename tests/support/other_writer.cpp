// Another program at work on a settings file while the tests edit it, for as many seconds as asked:
//
//   other_writer rename  FILE SECONDS   saves "[Other] N=k" about every millisecond through a
//                                       temporary file renamed over FILE, as most editors do
//   other_writer inplace FILE SECONDS   the same, saved in place (truncated, then written)
//   other_writer links   FILE TARGET SECONDS SECRET
//                                       swaps FILE between a regular file and a link to TARGET, and
//                                       looks for SECRET in every file of FILE's folder it can read
//   other_writer fifo    FILE SECONDS   swaps a FIFO in for FILE now and then
//
// Before each save, the saving modes read the file: it must still hold their last save (whatever
// else was added to it). A save found gone, and still gone a second later, is "lost"; one back by then
// was "undone for a moment"; a file without the [Other] section was "replaced". Prints one line of
// counts and exits 0.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string Read(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

bool WriteFd(int fd, const std::string& bytes) {
  return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// N in "[Other]\r\nN=..." or -1.
long SavedNumber(const std::string& content) {
  const std::size_t at = content.find("[Other]\r\nN=");
  return at == std::string::npos ? -1 : std::strtol(content.c_str() + at + 11, nullptr, 10);
}

int Save(const std::string& file, double seconds, bool in_place) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const std::string temp = file + ".other-writer";
  long saves = 0, lost = 0, replaced = 0, undone = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (saves > 0) {
      const long found = SavedNumber(Read(file));
      if (found < 0) {
        ++replaced;
      } else if (found < saves) {
        // Lost if it is still gone a second later; otherwise it was undone only for a moment (an
        // editor's exchange of the files, put back at once, which a loaded machine may stretch).
        bool back = false;
        for (int wait = 0; wait < 100 && !back; ++wait) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          back = SavedNumber(Read(file)) >= saves;
        }
        if (back) {
          ++undone;
        } else {
          ++lost;
        }
      }
    }
    const std::string content = "[Other]\r\nN=" + std::to_string(++saves) + "\r\n";
    if (in_place) {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || !WriteFd(fd, content)) return 2;
      ::close(fd);
    } else {
      const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || !WriteFd(fd, content)) return 2;
      ::close(fd);
      if (::rename(temp.c_str(), file.c_str()) != 0) return 2;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(1000));
  }
  std::printf("saves=%ld lost=%ld replaced=%ld undone for a moment=%ld\n", saves, lost, replaced, undone);
  return 0;
}

std::string FolderOf(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

// How many files of the folder hold `secret`.
long Leaks(const std::string& folder, const std::string& secret) {
  long found = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (Read(folder + "/" + entry->d_name).find(secret) != std::string::npos) ++found;
  }
  ::closedir(dir);
  return found;
}

int SwapLinks(const std::string& file, const std::string& target, double seconds, const std::string& secret) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const std::string folder = FolderOf(file);
  const std::string link = file + ".link", regular = file + ".regular";
  long swaps = 0, leaked = 0;
  while (std::chrono::steady_clock::now() < end) {
    ::unlink(link.c_str());
    if (::symlink(target.c_str(), link.c_str()) != 0 || ::rename(link.c_str(), file.c_str()) != 0) return 2;
    leaked += Leaks(folder, secret);
    const int fd = ::open(regular.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || !WriteFd(fd, "[Setup]\r\nWidthTop=20\r\n")) return 2;
    ::fchmod(fd, 0666);
    ::close(fd);
    if (::rename(regular.c_str(), file.c_str()) != 0) return 2;
    leaked += Leaks(folder, secret);
    ++swaps;
  }
  std::printf("swaps=%ld leaked=%ld\n", swaps, leaked);
  return 0;
}

int SwapFifo(const std::string& file, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const std::string fifo = file + ".fifo", regular = file + ".regular";
  long swaps = 0;
  while (std::chrono::steady_clock::now() < end) {
    ::unlink(fifo.c_str());
    if (::mkfifo(fifo.c_str(), 0666) != 0 || ::rename(fifo.c_str(), file.c_str()) != 0) return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int fd = ::open(regular.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || !WriteFd(fd, "[Setup]\r\nWidthTop=20\r\n")) return 2;
    ::close(fd);
    if (::rename(regular.c_str(), file.c_str()) != 0) return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ++swaps;
  }
  std::printf("swaps=%ld\n", swaps);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "rename" || mode == "inplace") && argc == 4)
    return Save(argv[2], std::atof(argv[3]), mode == "inplace");
  if (mode == "links" && argc == 6) return SwapLinks(argv[2], argv[3], std::atof(argv[4]), argv[5]);
  if (mode == "fifo" && argc == 4) return SwapFifo(argv[2], std::atof(argv[3]));
  std::fprintf(stderr,
               "usage: other_writer rename|inplace|fifo FILE SECONDS | links FILE TARGET SECONDS SECRET\n");
  return 64;
}
