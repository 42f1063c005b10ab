// Saving behind an answer: a thread of its own writes each new content of a file, so that no request
// waits for the disk, and a content given while another is being written replaces the one waiting, so
// that a fast run of edits is one save after the one under way.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vortell {

class SaveBehind {
 public:
  // Puts `after` in place of `before` (what the file is expected to hold); throws when it cannot.
  using Write = std::function<void(const std::optional<std::string>& before, const std::string& after)>;

  explicit SaveBehind(Write write);
  // Returns once the last content given is written (or has failed).
  ~SaveBehind();
  SaveBehind(const SaveBehind&) = delete;
  SaveBehind& operator=(const SaveBehind&) = delete;

  // Saves `after`, an edit of `before`, behind the caller's back: `before` is what the file holds when
  // no save is waiting or under way, and otherwise what they leave. While a failure is not yet taken,
  // nothing is saved: the edits made on top of a lost one are lost with it.
  void Save(std::optional<std::string> before, std::string after);

  // Waits until the file holds the last content given, and takes a save's failure (once): what the
  // write threw.
  std::exception_ptr Wait();
  // Takes a save's failure (once) without waiting.
  std::exception_ptr TakeFailure();

 private:
  void Run();  // the saver thread

  Write write_;
  std::mutex mutex_;  // guards the fields below, shared with the saver thread
  std::condition_variable changed_;
  std::optional<std::string> waiting_;  // the newest content, not yet being written
  bool busy_ = false;                   // a content is being written
  std::optional<std::string> on_disk_;  // what the file holds once the save under way is done
  std::exception_ptr failure_;          // a save's failure, not yet taken
  bool stopping_ = false;
  std::thread saver_;  // last: it starts once the fields above are made
};

}  // namespace vortell
