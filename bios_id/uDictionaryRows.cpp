// SPDX-License-Identifier: GPL-3.0-or-later
#include "bios_id/uDictionaryRows.h"

#include <algorithm>
#include <numeric>

namespace aldrabm {

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// Case-insensitive for ASCII letters, ordinal (by byte) otherwise.
int CompareNoCase(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
    const auto x = static_cast<unsigned char>(LowerAscii(a[i]));
    const auto y = static_cast<unsigned char>(LowerAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text begins with the other, the shorter comes first: "ab" before "ABC".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Blanks and control characters off both ends.
std::string TrimText(const std::string& s) {
  // The casts below keep bytes from 0x80 up, as in UTF-8 text, from counting as control characters
  // where char is signed.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

std::string DropHexPrefix(std::string s) {
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.erase(0, 2);
  return s;
}

}  // namespace

std::vector<TDictionaryItem> DictionaryRows(const TDictionaryEntries& entries) {
  std::vector<TDictionaryItem> rows;
  rows.reserve(entries.Count());
  for (const TDictionaryEntry& e : entries) rows.push_back({e.Digest, e.Description});
  return rows;
}

std::string DictionaryCellText(int column, const std::string& typed) {
  std::string t = TrimText(typed);
  if (t == kNoneText) return {};
  if (column == kDigestColumn) return DropHexPrefix(std::move(t));
  return column == kDescriptionColumn ? t : std::string();
}

int FindDictionaryRow(const std::vector<TDictionaryItem>& rows, std::string_view digest, int except) {
  for (size_t r = 0; r < rows.size(); ++r)
    if (static_cast<int>(r) != except && EqualNoCase(rows[r].Digest, digest)) return static_cast<int>(r);
  return -1;
}

TDictionaryRowEdit EditDictionaryRow(const std::vector<TDictionaryItem>& rows, int row, int column,
                                     const std::string& typed, TDictionaryEntries& entries) {
  TDictionaryRowEdit edit;
  if (row < 0 || row >= static_cast<int>(rows.size())) return edit;
  const std::string t = DictionaryCellText(column, typed);
  // This also stops columns other than the two known ones, so the else branch below deals with the
  // digest column alone.
  if (t.empty()) return edit;
  edit.Item = rows[static_cast<size_t>(row)];
  if (column == kDescriptionColumn) {
    // An entry needs its digest: a row with only a description waits for it.
    if (!edit.Item.Digest.empty()) entries.Set(edit.Item.Digest, t);
    edit.Item.Description = t;
  } else {
    // With rows {A1, x} and {B2, y}, typing b2 into the first gives MergedRow 1, removes the entry
    // A1 and sets b2 to x in the place B2 had. A digest no entry has yet is appended at the end
    // instead.
    const std::string key = DropHexPrefix(edit.Item.Digest);
    std::string description = edit.Item.Description;
    // Another row with this digest gives up its entry to this one.
    edit.MergedRow = FindDictionaryRow(rows, t, row);
    if (edit.MergedRow >= 0 && description.empty()) description = rows[static_cast<size_t>(edit.MergedRow)].Description;
    // When only the letter case differs, the entry stays and Set respells it in place; removing it
    // first would send it to the end of the list.
    if (!key.empty() && !EqualNoCase(key, t)) entries.Remove(key);
    if (!description.empty())
      entries.Set(t, description);
    else
      entries.Remove(t);
    edit.Item.Digest = t;
    edit.Item.Description = description;
  }
  // True even when the typed text equals the old one; Set's own result is not passed on.
  edit.Changed = true;
  return edit;
}

TDictionaryRowLeave LeaveDictionaryRow(const TDictionaryItem& item) {
  // Must come before the next test, which an empty row would also meet.
  if (item.Digest.empty() && item.Description.empty()) return TDictionaryRowLeave::Remove;
  if (item.Digest.empty() || item.Description.empty()) return TDictionaryRowLeave::Refuse;
  return TDictionaryRowLeave::Allow;
}

// Not for the row named by MergedRow: its digest now belongs to the edited row, whose entry would
// be lost.
void RemoveDictionaryRowEntry(const TDictionaryItem& item, TDictionaryEntries& entries) {
  if (!item.Digest.empty()) entries.Remove(item.Digest);
}

int CompareDictionaryRows(const TDictionaryItem& a, const TDictionaryItem& b, int column) {
  if (column == kDescriptionColumn) return CompareNoCase(a.Description, b.Description);
  if (column == kDigestColumn) return CompareNoCase(a.Digest, b.Digest);
  return 0;
}

std::vector<size_t> SortedDictionaryOrder(const std::vector<TDictionaryItem>& rows, int column, bool ascending) {
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Descending order swaps the test instead of reversing the result, so equal rows keep their
  // order both ways: b, A, a gives 1, 2, 0 ascending and 0, 1, 2 descending. Both tests are
  // strict, as stable_sort requires.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const int c = CompareDictionaryRows(rows[a], rows[b], column);
    return ascending ? c < 0 : c > 0;
  });
  return order;
}

}  // namespace aldrabm
