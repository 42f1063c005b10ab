// A failure about one subject (a file, a key, an option) with its problem in words: what the settings
// editor refuses and what the tool reports, each host turning it into its own report (the tool's one
// line, the studio's refusal, the host library's message).
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/utf.h"

namespace vortell {

// The system's words for an error as a problem of ours is written: "no space left on device".
inline std::string SystemErrorText(int error) {
  std::string text = std::strerror(error);
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

class SubjectError : public std::runtime_error {
 public:
  SubjectError(std::string subject, const std::string& problem)
      : std::runtime_error(problem), subject_(std::move(subject)) {}
  const std::string& subject() const { return subject_; }
  // The one-line form every host shows: "subject: problem". The subject and the problem quote what a
  // user typed or a file holds (a key, a value, a file name), so a line break in it is shown as U+FFFD,
  // as every control character is (OneLineText).
  std::string Line() const { return OneLineText(subject_ + ": " + what()); }

 private:
  std::string subject_;
};

}  // namespace vortell
