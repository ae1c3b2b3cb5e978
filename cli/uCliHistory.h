// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line's words for the unfinished writes to the board in use
// (jobs/uHistory.h), which detect and history both give.
#include <string>
#include <vector>

#include "jobs/uHistory.h"

namespace aldrabm {

class TCliSession;

// The unfinished writes to the board `boardKey` names, newest first. A folder
// whose index cannot be read gives none, after a warning on stderr: a board
// found or a list shown is still worth having.
std::vector<TUnfinishedWrite> CliUnfinishedWrites(TCliSession& session, const std::string& boardKey);

// Each write's text after `lead`, then the commands that write its range
// back, indented: one paragraph a write; empty for none.
std::vector<std::string> UnfinishedWriteLines(const std::vector<TUnfinishedWrite>& writes,
                                              const std::string& lead = "");

// The writes as a JSON array: time, board, first, last, command, source,
// backup (its file name, or null), backup_time (or null) and text.
std::string UnfinishedWritesJson(const std::vector<TUnfinishedWrite>& writes);

}  // namespace aldrabm
