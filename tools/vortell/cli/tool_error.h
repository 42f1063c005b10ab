// The one kind of failure the tool reports: what it concerns (a file, an option) and the problem, printed
// as one line.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace vortell::tool {

class ToolError : public std::runtime_error {
 public:
  ToolError(std::string subject, const std::string& problem)
      : std::runtime_error(problem), subject_(std::move(subject)) {}
  const std::string& subject() const { return subject_; }

 private:
  std::string subject_;
};

}  // namespace vortell::tool
