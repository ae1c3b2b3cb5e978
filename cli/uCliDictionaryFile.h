#pragma once
// An edit of the dictionary replaces its file with the entries the reader
// found, so a file that is not a dictionary (an image given to --dict by
// mistake, an ini file of another program) would be lost, and lines the
// reader skips (comments, sections) would vanish. Checked before anything is
// written.
#include <string>

namespace aldrabm {

// ECliExit(fkFile) for a file holding bytes no text file has (NUL, or not
// valid UTF-8), for a non-empty file that yields no entry at all, and,
// unless force, for a file with lines an edit would lose; the message names
// the file and the first such line, visible-escaped. A missing or empty file
// passes.
void CheckDictionaryBeforeEdit(const std::string& path, bool force);

// A line as it may be shown: printable ASCII and valid UTF-8 as they are,
// every other byte as \xHH, cut after maxChars.
std::string VisibleLine(const std::string& line, size_t maxChars = 80);

}  // namespace aldrabm
