// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/uCliOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "chip/uDetectAldra.h"
#include "cli/uCliExit.h"
#include "cli/uCliInterrupt.h"

namespace aldrabm {

namespace {

// Zero means no cause is known, not that nothing was lost: FinishRun also asks the stream's own
// error flag.
int g_stdoutError = 0;  // errno of the first failed write to stdout
int g_stderrError = 0;
std::vector<std::string> g_outcome;
std::vector<std::string> g_failure;

// With err 0 the text is empty, so a message simply ends without a cause.
std::string Cause(int err) { return err ? std::string(": ") + std::strerror(err) : std::string(); }

// Appended with one write, so that two runs never interleave their lines.
void AppendToDebugLog(const std::string& text) {
  const std::string path = DebugLogFileName();
  // O_APPEND places the write at the current end of the file; O_NOFOLLOW makes the open fail if
  // the log's name is a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;  // nowhere left to report it
  ::close(fd);
}

std::string OutcomeEntry(int code, int argc, const char* const* argv, bool outLost, bool errLost) {
  char when[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // If the local time can't be had, when stays empty and the entry is still written.
  if (localtime_r(&now, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  std::string entry = std::string(when) + " aldrabm-cli";
  for (int i = 1; i < argc; ++i) entry += std::string(" ") + argv[i];
  entry += "\r\n";
  if (HangUpSeen()) entry += "  the terminal hung up; the command ran to its end\r\n";
  if (outLost) entry += "  standard output could not be written" + Cause(g_stdoutError) + "\r\n";
  if (errLost) entry += "  standard error could not be written" + Cause(g_stderrError) + "\r\n";
  for (const std::string& line : g_outcome) entry += "  " + line + "\r\n";
  entry += "  exit code " + std::to_string(code) + "\r\n";
  return entry;
}

}  // namespace

void CheckStreamWrite(std::FILE* stream) {
  int& first = stream == stdout ? g_stdoutError : g_stderrError;
  // The error flag stays set after a failure, so later calls get here again; the test for 0 keeps
  // the first cause. EIO stands in for an errno of 0, which would read as no failure.
  if (std::ferror(stream) && first == 0) first = errno ? errno : EIO;
}

void RecordOutcome(const std::string& line) {
  // A handful of lines at most; a runaway loop must not grow it without end.
  if (g_outcome.size() < 32) g_outcome.push_back(line);
}

void RecordFailure(const std::string& line) {
  if (g_failure.size() < 32) g_failure.push_back(line);
}

const std::vector<std::string>& FailureLines() { return g_failure; }

// stdout is settled before stderr, so that its loss can still be reported there, and the exit code
// before the log entry that quotes it.
int FinishRun(int code, int argc, const char* const* argv) {
  bool outLost = std::ferror(stdout) || g_stdoutError != 0;
  if (std::fflush(stdout) != 0) {
    outLost = true;
    if (g_stdoutError == 0) g_stdoutError = errno;
  }
  // The close comes first in the condition because it must run even when a loss is already known;
  // only a new loss takes its errno.
  if (std::fclose(stdout) != 0 && !outLost) {
    outLost = true;
    g_stdoutError = errno;
  }
  bool errLost = std::ferror(stderr) || g_stderrError != 0 || std::fflush(stderr) != 0;
  if (outLost && !errLost) {
    std::fprintf(stderr, "Error: the output could not be written%s\n", Cause(g_stdoutError).c_str());
    errLost = std::fflush(stderr) != 0 || std::ferror(stderr);
  }
  if (errLost) CheckStreamWrite(stderr);
  // Only a success is turned into ecError; a command that failed keeps its more telling code.
  if ((outLost || errLost) && code == ecSuccess) code = ecError;
  if (HangUpSeen() || outLost || errLost) AppendToDebugLog(OutcomeEntry(code, argc, argv, outLost, errLost));
  return code;
}

// Each row needs one cell per heading, since cells are indexed without a check.
void PrintTable(const std::vector<std::string>& headings, const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths(headings.size());
  for (size_t c = 0; c < headings.size(); ++c) {
    widths[c] = headings[c].size();
    for (const auto& row : rows) widths[c] = std::max(widths[c], row[c].size());
  }
  auto print = [&](const std::vector<std::string>& cells) {
    std::string line;
    // With a widest cell of 5, a cell of 2 gets 5 + 2 - 2 = 5 blanks. The width is never below the
    // cell's size, so the unsigned subtraction can't wrap.
    for (size_t c = 0; c < cells.size(); ++c)
      line += c + 1 < cells.size() ? cells[c] + std::string(widths[c] + 2 - cells[c].size(), ' ') : cells[c];
    std::printf("%s\n", line.c_str());
  };
  print(headings);
  for (const auto& row : rows) print(row);
}

}  // namespace aldrabm
