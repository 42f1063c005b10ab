// `-` on the command line: settings read from stdin, and a file written to stdout. Every byte the tool
// writes to stdout goes through here, so that a write that fails (a full disk, a reader that is gone)
// is noticed: a batch stops at it, and the tool ends as a Unix filter does, killed by SIGPIPE once its
// files are whole when nobody reads the pipe any more, with one line and status 2 for anything else.
#pragma once

#include <filesystem>
#include <string_view>

namespace vortell::tool {

// The name a settings file read from stdin is known by: every reader opens it afresh from the start.
inline constexpr const char* kStdinPath = "/dev/stdin";

// Whether a settings argument names stdin: "-", /dev/stdin, /dev/fd/0 or /proc/self/fd/0.
bool NamesStdin(std::string_view argument);

// Makes stdin a file kStdinPath reads whole each time it is opened: a pipe or a terminal is read to
// its end into a file in memory, which has no name in any folder, so nothing is left behind however
// the tool ends. A regular file stays as it is. Throws SubjectError when it cannot be read, or holds
// more than a settings file may (1 MB, as the studio takes).
void ReadStdinOnce();

// SIGPIPE is ignored from now on, so that a write to a pipe nobody reads fails (EPIPE) instead of
// ending the process in the middle of a file; FinishStdout ends it by SIGPIPE afterwards. For main,
// before any thread starts.
void CatchBrokenPipes();

// Writes `bytes` to stdout (buffered); false once anything written there has failed.
bool PrintOut(std::string_view bytes);

// Whether a write to stdout has failed so far, by PrintOut or by anyone's printf.
bool StdoutFailed();

// The end of the tool: flushes stdout, and when something written there did not arrive, a pipe
// nobody reads ends the process by SIGPIPE (unless the tool was started with SIGPIPE ignored, which
// asks for the error), and any other failure is the line "vortell: stdout: PROBLEM" and status 2.
// Otherwise returns `status`.
int FinishStdout(int status);

}  // namespace vortell::tool
