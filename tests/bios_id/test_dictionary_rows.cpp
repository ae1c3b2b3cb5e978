// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of the dictionary editor's rows, without a window: what an edit
// does to the rows and the entries, when the focus may leave a row, and the
// sort order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bios_id/uBiosDictionary.h"
#include "bios_id/uDictionaryRows.h"

using namespace aldrabm;

namespace {

const std::string kA = "0123456789abcdef0123456789abcdef";
const std::string kB = "fedcba9876543210fedcba9876543210";
const std::string kD = "ffeeddccbbaa99887766554433221100";
const std::string kUpperA = "0123456789ABCDEF0123456789ABCDEF";
const std::string kUpperNew = "AABBCCDDEEFF00112233445566778899";

std::vector<TDictionaryEntry> Listed(const TDictionaryEntries& e) { return {e.begin(), e.end()}; }

// Two complete rows with their entries, a row with only a description and a
// row just added.
class DictionaryRowEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    entries.Set(kA, "Bravo board");
    entries.Set(kB, "alpha board");
    rows = aldrabm::DictionaryRows(entries);
    rows.push_back({"", "Echo board"});
    rows.push_back({});
  }
  std::vector<TDictionaryItem> rows;
  TDictionaryEntries entries;
};

struct EditCase {
  const char* name;
  int row;
  int column;
  std::string typed;
  bool changed;
  TDictionaryItem item;  // the edited row afterwards (when changed)
  int mergedRow;
  std::vector<TDictionaryEntry> entries;  // afterwards
};

}  // namespace

TEST_F(DictionaryRowEdits, RowsShowTheEntriesInTheirOrder) {
  EXPECT_EQ(aldrabm::DictionaryRows(entries),
            (std::vector<TDictionaryItem>{{kA, "Bravo board"}, {kB, "alpha board"}}));
  EXPECT_TRUE(aldrabm::DictionaryRows(TDictionaryEntries{}).empty());
}

TEST_F(DictionaryRowEdits, EditTable) {
  const std::vector<TDictionaryEntry> unchanged{{kA, "Bravo board"}, {kB, "alpha board"}};
  const std::vector<EditCase> cases = {
      {"description, trimmed", 0, kDescriptionColumn, "  Delta board \t", true, {kA, "Delta board"}, -1,
       {{kA, "Delta board"}, {kB, "alpha board"}}},
      {"blank text", 0, kDescriptionColumn, "   ", false, {}, -1, unchanged},
      {"the empty cell's text", 0, kDescriptionColumn, "[none]", false, {}, -1, unchanged},
      {"the empty cell's text, padded", 1, kDigestColumn, " [none] ", false, {}, -1, unchanged},
      {"a bare hex prefix", 0, kDigestColumn, "0x", false, {}, -1, unchanged},
      {"no such row", 4, kDescriptionColumn, "Golf board", false, {}, -1, unchanged},
      {"a negative row", -1, kDescriptionColumn, "Golf board", false, {}, -1, unchanged},
      {"no such column", 0, 2, "Golf board", false, {}, -1, unchanged},
      {"description of a row without digest waits for it", 3, kDescriptionColumn, "Foxtrot board", true,
       {"", "Foxtrot board"}, -1, unchanged},
      {"new digest, hex prefix dropped, case kept", 0, kDigestColumn, "0x" + kUpperNew, true,
       {kUpperNew, "Bravo board"}, -1, {{kB, "alpha board"}, {kUpperNew, "Bravo board"}}},
      {"same digest in another case keeps the entry's place", 0, kDigestColumn, kUpperA, true,
       {kUpperA, "Bravo board"}, -1, {{kUpperA, "Bravo board"}, {kB, "alpha board"}}},
      {"digest of another row takes over its entry", 0, kDigestColumn, kB, true, {kB, "Bravo board"}, 1,
       {{kB, "Bravo board"}}},
      {"digest completes a half-filled row", 2, kDigestColumn, kD, true, {kD, "Echo board"}, -1,
       {{kA, "Bravo board"}, {kB, "alpha board"}, {kD, "Echo board"}}},
      {"an empty row takes the description of the row it merges with", 3, kDigestColumn, "0X" + kB, true,
       {kB, "alpha board"}, 1, unchanged},
      {"digest alone makes no entry", 3, kDigestColumn, kD, true, {kD, ""}, -1, unchanged},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDictionaryEntries e = entries;
    const TDictionaryRowEdit edit = EditDictionaryRow(rows, c.row, c.column, c.typed, e);
    EXPECT_EQ(edit.Changed, c.changed);
    if (c.changed) {
      EXPECT_EQ(edit.Item, c.item);
    }
    EXPECT_EQ(edit.MergedRow, c.mergedRow);
    EXPECT_EQ(Listed(e), c.entries);
  }
}

TEST_F(DictionaryRowEdits, ReplacingADigestKeepsTheListInvariant) {
  // Every complete row has its entry and every entry a row, however the
  // edits go: apply them as the window does and check after each.
  const auto apply = [&](int row, int column, const std::string& text) {
    TDictionaryRowEdit edit = EditDictionaryRow(rows, row, column, text, entries);
    ASSERT_TRUE(edit.Changed);
    rows[static_cast<size_t>(row)] = edit.Item;
    if (edit.MergedRow >= 0) rows.erase(rows.begin() + edit.MergedRow);
    for (const TDictionaryItem& r : rows) {
      if (r.Digest.empty() || r.Description.empty()) continue;
      const TDictionaryEntry* found = entries.Find(r.Digest);
      ASSERT_NE(found, nullptr) << r.Digest;
      EXPECT_EQ(found->Description, r.Description);
    }
    for (const TDictionaryEntry& entry : entries) EXPECT_GE(FindDictionaryRow(rows, entry.Digest), 0) << entry.Digest;
  };
  apply(2, kDigestColumn, kD);         // the half-filled row completes
  apply(3, kDigestColumn, kA);         // the empty row takes kA over from row 0
  apply(2, kDigestColumn, kUpperNew);  // now row 2 (was 3) moves to a new digest
  apply(1, kDescriptionColumn, "Hotel board");
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(Listed(entries).size(), 3u);
  EXPECT_EQ(entries.Find(kA), nullptr);
}

TEST(DictionaryRowRules, CellTextTable) {
  struct Case {
    int column;
    const char* typed;
    const char* text;
  };
  const Case cases[] = {
      {kDescriptionColumn, "  Award BIOS  ", "Award BIOS"},
      {kDescriptionColumn, "\t\r\nAward\n", "Award"},
      {kDescriptionColumn, "", ""},
      {kDescriptionColumn, "[none]", ""},
      {kDescriptionColumn, "[NONE]", "[NONE]"},  // only the cell's own text is empty
      {kDescriptionColumn, "0xabc", "0xabc"},    // a description keeps a prefix
      {kDigestColumn, " 0xABCdef ", "ABCdef"},
      {kDigestColumn, "0Xabc", "abc"},
      {kDigestColumn, "0x", ""},
      {kDigestColumn, "x0abc", "x0abc"},
      {kDigestColumn, "0x[none]", "[none]"},  // the prefix goes after the empty cell's text is judged
      {2, "abc", ""},
      {-1, "abc", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DictionaryCellText(c.column, c.typed), c.text) << c.column << " '" << c.typed << "'";
}

TEST(DictionaryRowRules, LeavingARowTable) {
  struct Case {
    TDictionaryItem item;
    TDictionaryRowLeave leave;
  };
  const Case cases[] = {
      {{kA, "Bravo board"}, TDictionaryRowLeave::Allow},
      {{"", ""}, TDictionaryRowLeave::Remove},
      {{"", "Echo board"}, TDictionaryRowLeave::Refuse},
      {{kA, ""}, TDictionaryRowLeave::Refuse},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LeaveDictionaryRow(c.item), c.leave) << "'" << c.item.Digest << "' '" << c.item.Description << "'";
}

TEST(DictionaryRowRules, RemovingARowRemovesOnlyItsEntry) {
  TDictionaryEntries entries;
  entries.Set(kA, "Bravo board");
  entries.Set(kB, "alpha board");
  RemoveDictionaryRowEntry({"", "Echo board"}, entries);
  EXPECT_EQ(Listed(entries).size(), 2u);
  RemoveDictionaryRowEntry({kUpperA, "Bravo board"}, entries);  // letter case ignored
  EXPECT_EQ(Listed(entries), (std::vector<TDictionaryEntry>{{kB, "alpha board"}}));
}

TEST(DictionaryRowRules, FindIgnoresLetterCaseAndSkipsTheGivenRow) {
  const std::vector<TDictionaryItem> rows = {{kA, "one"}, {"", "two"}, {kUpperA, "three"}};
  EXPECT_EQ(FindDictionaryRow(rows, kUpperA), 0);
  EXPECT_EQ(FindDictionaryRow(rows, kA, 0), 2);
  EXPECT_EQ(FindDictionaryRow(rows, kB), -1);
  EXPECT_EQ(FindDictionaryRow(rows, ""), 1);  // a row still without its digest
}

TEST(DictionaryRowRules, SortTable) {
  const std::vector<TDictionaryItem> rows = {
      {"b2", "Bravo"}, {"A1", "alpha"}, {"c3", "bravo"}, {"", ""}, {"\xc3\xa9", "\xc3\xa9t\xc3\xa9"}, {"a0", "Zulu"},
  };
  struct Case {
    int column;
    bool ascending;
    std::vector<size_t> order;
  };
  const Case cases[] = {
      // Letter case ignored, equal texts keep their order (stable), bytes
      // above ASCII after every letter, the empty text first.
      {kDescriptionColumn, true, {3, 1, 0, 2, 5, 4}},
      {kDescriptionColumn, false, {4, 5, 0, 2, 1, 3}},
      {kDigestColumn, true, {3, 5, 1, 0, 2, 4}},
      {kDigestColumn, false, {4, 2, 0, 1, 5, 3}},
      {2, true, {0, 1, 2, 3, 4, 5}},  // no such column: the order stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SortedDictionaryOrder(rows, c.column, c.ascending), c.order) << c.column << " " << c.ascending;
  }
  EXPECT_LT(CompareDictionaryRows({"", "ALPHA"}, {"", "alphabet"}, kDescriptionColumn), 0);
  EXPECT_EQ(CompareDictionaryRows({"ABC", ""}, {"abc", ""}, kDigestColumn), 0);
  // Letters fold to lower case: '[' lies between 'Z' and 'a', and comes first.
  EXPECT_LT(CompareDictionaryRows({"", "["}, {"", "Z"}, kDescriptionColumn), 0);
}
