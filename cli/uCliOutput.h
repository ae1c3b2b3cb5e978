// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether what the program printed reached anyone. Every write to stdout and
// stderr is checked (the streams keep their error flag; the result lines note
// the cause as it happens), and so are the final flush and close: an output
// that could not be written is a failure, never a silent exit 0. A run whose
// output was lost, or whose terminal hung up, leaves its outcome in the debug
// log instead.
#include <cstdio>
#include <string>
#include <vector>

namespace aldrabm {

// Called after a write to stream: notes the first failure and its cause.
void CheckStreamWrite(std::FILE* stream);

// A line of the run's outcome (a result or an error), kept for the debug log.
void RecordOutcome(const std::string& line);

// A line that says why the run failed (an error message, a driver's error
// box), kept for the run's --json object; and those lines so far.
void RecordFailure(const std::string& line);
const std::vector<std::string>& FailureLines();

// The end of main: flushes and closes stdout, reports an output that could
// not be written on stderr where that still works, appends the outcome to
// debug_log.txt in the files folder after a hang-up or a lost output, and
// returns the exit code: code, or ecError when the command succeeded but its
// output did not get out.
int FinishRun(int code, int argc, const char* const* argv);

// A table on stdout: the headings, then one line per row, every column but
// the last as wide as its widest cell and two blanks.
void PrintTable(const std::vector<std::string>& headings, const std::vector<std::vector<std::string>>& rows);

}  // namespace aldrabm
