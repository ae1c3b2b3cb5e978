// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The rows of the dictionary editor and their rules: what a row holds, how a
// typed cell text is read, how an edit reaches the entries (merging with the
// row that already has the digest), when the focus may leave a row, and how
// the rows sort. Standard library only: the editor's list model holds the
// rows and its window applies what these rules decide.
//
// The list invariant: every row with both a digest and a description has its
// entry in the entries, and no entry has an empty digest. A digest typed into
// one row that another row already has moves that entry to the edited row,
// and the other row goes, so the rows always show the entries plus at most
// the rows still being filled in.
#include <string>
#include <string_view>
#include <vector>

#include "bios_id/uBiosDictionary.h"

namespace aldrabm {

// The record of one row. A row being filled in may lack either text.
struct TDictionaryItem {
  std::string Digest;
  std::string Description;
  friend bool operator==(const TDictionaryItem&, const TDictionaryItem&) = default;
};

// The columns of the rows.
inline constexpr int kDescriptionColumn = 0;
inline constexpr int kDigestColumn = 1;

// What a cell with no text shows; typed into a cell, it changes nothing.
inline constexpr const char* kNoneText = "[none]";

// One row per entry, in the entries' order.
std::vector<TDictionaryItem> DictionaryRows(const TDictionaryEntries& entries);

// The text a cell of column takes from what was typed into it: blanks and
// control characters off both ends and, in the digest column, a 0x prefix
// dropped (letter case kept). Empty when the typed text changes nothing:
// blank, "[none]", a bare prefix, or a column the rows do not have.
std::string DictionaryCellText(int column, const std::string& typed);

// The first row other than `except` whose digest is digest (letter case
// ignored); -1 when there is none.
int FindDictionaryRow(const std::vector<TDictionaryItem>& rows, std::string_view digest, int except = -1);

// What an edit of a cell does to the rows.
struct TDictionaryRowEdit {
  // False when the text was ignored: rows and entries are unchanged.
  bool Changed = false;
  // The edited row's new contents.
  TDictionaryItem Item;
  // The other row that had the typed digest and gave its entry up to the
  // edited row: it goes from the rows. -1 when none.
  int MergedRow = -1;
};

// Applies text typed into cell (row, column) to entries and tells what
// becomes of the rows; the rows themselves are left to the caller.
//   Description: sets the entry of the row's digest; a row without a digest
//   only keeps the text until its digest is typed.
//   Digest: the row's old digest loses its entry (unless only its letter
//   case changes); another row with the new digest goes, handing over its
//   description when this row has none yet; the entry of the new digest then
//   holds the row's description, or goes when the row has none.
TDictionaryRowEdit EditDictionaryRow(const std::vector<TDictionaryItem>& rows, int row, int column,
                                     const std::string& typed, TDictionaryEntries& entries);

// What becomes of a row the focus is about to leave.
enum class TDictionaryRowLeave {
  Allow,   // a complete row: the focus moves
  Remove,  // an empty row (an Add never filled in): it goes, the focus moves
  Refuse,  // a half-filled row keeps the focus until it is complete or empty
};
TDictionaryRowLeave LeaveDictionaryRow(const TDictionaryItem& item);

// Removes the entry of a row that is being removed; a row without a digest
// has none.
void RemoveDictionaryRowEntry(const TDictionaryItem& item, TDictionaryEntries& entries);

// Compares two rows by column: case-insensitive for ASCII letters, by byte
// otherwise. Negative, zero or positive; zero for a column the rows do not have.
int CompareDictionaryRows(const TDictionaryItem& a, const TDictionaryItem& b, int column);

// The rows in display order, sorted stably by column. The result's k-th
// element is the index in rows of the row shown k-th.
std::vector<size_t> SortedDictionaryOrder(const std::vector<TDictionaryItem>& rows, int column, bool ascending);

}  // namespace aldrabm
