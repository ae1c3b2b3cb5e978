// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An edit of the dictionary replaces its file with the entries the reader
// found, so a file that is not a dictionary (an image given to --dict by
// mistake, an ini file of another program) would be lost, and lines the
// reader skips (comments, sections) would vanish. Checked before anything is
// written.
#include <string>

namespace aldrabm {

class TBiosDictionary;
struct TCliOptions;

// The dictionary a command reads: --dict, else bios.ini in the files folder.
std::string DictionaryPath(const TCliOptions& o);
// The same, to read from. One named with --dict must be there: a typing
// error would otherwise show as an empty dictionary. The default bios.ini may
// be missing, as in the desktop program.
std::string ExistingDictionaryPath(const TCliOptions& o);

// Loads the dictionary `path` as LoadFromFile does, and warns on stderr
// ("Warning: ...") naming the first line it left out, when it left any out.
void LoadDictionaryFile(TBiosDictionary& dictionary, const std::string& path);

// ECliExit(fkFile) for a file holding bytes no text file has (NUL, or not
// valid UTF-8), for a non-empty file that yields no entry at all, and,
// unless force, for a file with lines an edit would lose; the message names
// the file and the first such line, visible-escaped. A missing or empty file
// passes. Lines are shown as VisibleLine (bios_id/uBiosDictionary.h) shows them.
void CheckDictionaryBeforeEdit(const std::string& path, bool force);

}  // namespace aldrabm
