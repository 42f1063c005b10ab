// The one failure of editing a settings file: what it concerns (the file, a key) and the problem.
// Each host turns it into its own report: the tool's one line, the studio's refusal, the host
// library's message.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace vortell::edit {

class EditError : public std::runtime_error {
 public:
  EditError(std::string subject, const std::string& problem)
      : std::runtime_error(problem), subject_(std::move(subject)) {}
  const std::string& subject() const { return subject_; }

 private:
  std::string subject_;
};

}  // namespace vortell::edit
