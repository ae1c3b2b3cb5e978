// SPDX-License-Identifier: GPL-3.0-or-later
// The hex view: the model's cells for one and two buffers, going to an
// address, finding bytes and text, stepping through differences, a whole
// 2 MB flash, and the keys a person uses, on real widgets offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBrush>
#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/dialogs/fHexView.h"
#include "ui/dialogs/uHexModel.h"

namespace aldrabm {
namespace {

using TKind = THexModel::TColumnKind;

// Each byte holds the low eight bits of its own offset, so an expected cell text can be read off
// the position: offset 0x13 shows 13. The cast wraps past 255, so offset 0x123 holds 0x23 again.
std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

// Goes through the display role and turns the answer into a string. A cell without data also comes
// out as an empty string, so a test that must tell the two apart compares the QVariant itself.
QString Text(const THexModel& m, int row, int column) {
  return m.data(m.index(row, column), Qt::DisplayRole).toString();
}

// Overwrites bytes in place and never grows the buffer. The subscript is unchecked, so the caller
// has to leave room: at plus the text's length may not pass the buffer's end.
void Place(std::vector<uint8_t>& bytes, size_t at, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) bytes[at + i] = static_cast<uint8_t>(text[i]);
}

// The bytes a selection covers, per column kind and side, as offsets.
std::set<uint32_t> Selected(const TfrmHexView& view, TKind kind, int side) {
  std::set<uint32_t> offsets;
  const THexModel& m = view.Model();
  for (const QModelIndex& index : view.Table()->selectionModel()->selectedIndexes()) {
    const THexModel::TColumn c = m.Column(index.column());
    // Kind and side are tested first, so the offset is taken only for cells of the column group
    // asked for. Dereferencing it relies on cells past a buffer's end not being selectable, since
    // OffsetAt has no value for them. The set drops duplicates and makes the order of selection
    // irrelevant.
    if (c.kind == kind && c.side == side) offsets.insert(*m.OffsetAt(index));
  }
  return offsets;
}

// Takes a count, not an end: Span(0xF0, 16) holds 0xF0 to 0xFF. It has the same type as Selected,
// so the two compare directly.
std::set<uint32_t> Span(uint32_t first, uint32_t count) {
  std::set<uint32_t> s;
  for (uint32_t i = 0; i < count; ++i) s.insert(first + i);
  return s;
}

// A shown dialog that has the keyboard: shortcuts reach only the active window.
void ShowActive(QWidget* w) {
  w->show();
  w->activateWindow();
  // A fatal assertion in a helper leaves only the helper. When SetUp is the caller, googletest
  // then skips the test body; a test that calls this directly runs on after the failure.
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
}

// ---------------------------------------------------------------------------
// The model

TEST(HexViewModel, RowsAndColumnsCoverTheLongerBuffer) {
  struct Case {
    size_t left;
    std::optional<size_t> right;  // none: one buffer
    int rows, columns;
  };
  // Rows are the longer length divided by 16 and rounded up: 33 bytes need 3 rows, 16 beside 40
  // also need 3, and 0x200000 bytes need 131072. The column count depends only on whether there is
  // a second buffer, so an empty buffer still has 34.
  const Case cases[] = {
      {32, {}, 2, 34}, {33, {}, 3, 34}, {0, {}, 0, 34},  {1, {}, 1, 34},
      {16, 16, 1, 68}, {16, 40, 3, 68}, {40, 16, 3, 68}, {0x200000, {}, 131072, 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left << " / " << (c.right ? int(*c.right) : -1));
    std::unique_ptr<THexModel> m;
    if (c.right)
      m = std::make_unique<THexModel>(nullptr, Counting(c.left), Counting(*c.right), 0, "L", "R");
    else
      m = std::make_unique<THexModel>(nullptr, Counting(c.left), 0);
    EXPECT_EQ(m->rowCount(), c.rows);
    EXPECT_EQ(m->columnCount(), c.columns);
    EXPECT_EQ(m->Column(0).kind, TKind::Address);
    EXPECT_EQ(m->Column(m->columnCount() - 1).kind, TKind::Text);
  }
}

TEST(HexViewModel, ColumnsOfEachBufferAreSixteenHexThenSixteenText) {
  const THexModel m(nullptr, Counting(16), Counting(16), 0, "L", "R");
  int hex[2] = {0, 0}, text[2] = {0, 0};
  for (int column = 1; column < m.columnCount(); ++column) {
    const THexModel::TColumn c = m.Column(column);
    if (c.kind == TKind::Hex) {
      EXPECT_EQ(column, THexModel::HexColumn(c.side, c.byte));
      // The counter is the byte number expected next, so a gap, a repeat or a swapped pair of
      // columns fails at the column where it occurs. The check that no text column was counted yet
      // keeps each buffer's hex block ahead of its text block.
      EXPECT_EQ(c.byte, hex[c.side]++);
      EXPECT_EQ(text[c.side], 0) << "hex after text in buffer " << c.side;
    } else if (c.kind == TKind::Text) {
      EXPECT_EQ(column, THexModel::TextColumn(c.side, c.byte));
      EXPECT_EQ(c.byte, text[c.side]++);
    }
  }
  EXPECT_EQ(hex[0], 16);
  EXPECT_EQ(hex[1], 16);
  EXPECT_EQ(text[0], 16);
  EXPECT_EQ(text[1], 16);
  // The last text column of the first buffer comes before the first hex column of the second, so
  // the two buffers' blocks do not interleave.
  EXPECT_LT(THexModel::TextColumn(0, 15), THexModel::HexColumn(1, 0));
}

TEST(HexViewModel, CellTextsOfAShortLastRowEndWithEmptyDisabledCells) {
  // Twenty bytes fill one row and four cells of the next. Offset 17 is row 1, byte 1, and the
  // untouched offset 19 still shows its counted value, 13 in hex.
  std::vector<uint8_t> bytes = Counting(20);
  bytes[0] = 0x00;
  bytes[1] = 'A';
  bytes[17] = 0xAB;
  const THexModel m(nullptr, bytes, 0);
  EXPECT_EQ(Text(m, 0, THexModel::HexColumn(0, 0)), "00");
  EXPECT_EQ(Text(m, 0, THexModel::HexColumn(0, 1)), "41");
  EXPECT_EQ(Text(m, 0, THexModel::HexColumn(0, 15)), "0F");
  EXPECT_EQ(Text(m, 0, THexModel::TextColumn(0, 1)), "A");
  EXPECT_EQ(Text(m, 1, THexModel::HexColumn(0, 0)), "10");
  EXPECT_EQ(Text(m, 1, THexModel::HexColumn(0, 1)), "AB");
  EXPECT_EQ(Text(m, 1, THexModel::HexColumn(0, 3)), "13");
  for (int byte = 0; byte < 16; ++byte) {
    for (int column : {THexModel::HexColumn(0, byte), THexModel::TextColumn(0, byte)}) {
      const QModelIndex index = m.index(1, column);
      if (byte < 4) {
        EXPECT_TRUE(m.flags(index) & Qt::ItemIsSelectable) << byte;
        EXPECT_EQ(m.OffsetAt(index), 16u + byte);
      } else {
        // Compared with an invalid QVariant and not with an empty string: a cell past the end has
        // no data at all, has no flags and maps to no offset.
        EXPECT_EQ(m.data(index, Qt::DisplayRole), QVariant()) << byte;
        EXPECT_EQ(m.flags(index), Qt::NoItemFlags) << byte;
        EXPECT_FALSE(m.OffsetAt(index));
      }
    }
  }
}

TEST(HexViewModel, AddressColumnShowsFlashAddressesInSixHexDigits) {
  struct Case {
    uint32_t base;
    int row;
    const char* text;
  };
  // The address is the base plus 16 times the row: 0x1C0000 at row 2 gives 1C0020, and 0x0FFFF0 at
  // row 1 carries over to 100000. Six digits are the least width, not a limit, as 0x1000000 shows
  // with seven.
  const Case cases[] = {
      {0, 0, "000000"},        {0, 1, "000010"},        {0, 0xFFF, "00FFF0"},      {0x1C0000, 0, "1C0000"},
      {0x1C0000, 2, "1C0020"}, {0x0FFFF0, 1, "100000"}, {0x1000000, 0, "1000000"},
  };
  for (const Case& c : cases) {
    // 0x10000 bytes make 0x1000 rows, so row 0xFFF, the highest one in the cases, is the last that
    // exists.
    const THexModel m(nullptr, Counting(0x10000), c.base);
    EXPECT_EQ(Text(m, c.row, 0), c.text) << std::hex << c.base << " row " << c.row;
    EXPECT_FALSE(m.flags(m.index(c.row, 0)) & Qt::ItemIsSelectable);
  }
}

TEST(HexViewModel, TextColumnShowsPrintableAsciiAndDotsForTheRest) {
  struct Case {
    uint8_t byte;
    const char* text;
  };
  // The edges are tested on both sides: 0x1F and 0x7F turn into dots, 0x20 and 0x7E are shown as
  // they are. A real 0x2E looks the same as a replaced byte. The loop below reads row 0 only, so
  // this list may not grow past 16 entries.
  const Case cases[] = {{0x00, "."}, {0x0A, "."}, {0x1F, "."}, {0x20, " "}, {0x41, "A"}, {0x7A, "z"},
                        {0x7E, "~"}, {0x7F, "."}, {0x80, "."}, {0xA9, "."}, {0xFF, "."}, {0x2E, "."}};
  std::vector<uint8_t> bytes;
  for (const Case& c : cases) bytes.push_back(c.byte);
  const THexModel m(nullptr, bytes, 0);
  for (size_t i = 0; i < bytes.size(); ++i)
    EXPECT_EQ(Text(m, 0, THexModel::TextColumn(0, static_cast<int>(i))), cases[i].text) << int(cases[i].byte);
}

TEST(HexViewModel, HexPatterns) {
  using B = std::vector<uint8_t>;
  struct Case {
    const char* text;
    std::optional<B> bytes;
  };
  // Whitespace may stand between bytes but not inside one, so "5 5" is refused although it has two
  // digits. Blank text gives no value, not an empty pattern, and prefixes and commas are refused
  // too.
  const Case cases[] = {
      {"55 AA", B{0x55, 0xAA}},
      {"55aa", B{0x55, 0xAA}},
      {"  55\taa  ", B{0x55, 0xAA}},
      {"00", B{0x00}},
      {"fF 0e", B{0xFF, 0x0E}},
      {"5", {}},
      {"5 5", {}},
      {"55 A", {}},
      {"GG", {}},
      {"0x55", {}},
      {"55,AA", {}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(THexModel::ParseHex(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(HexViewModel, DifferingBytesCloserThanSixteenShareARange) {
  struct Case {
    std::vector<uint32_t> differ;  // offsets
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
  };
  const uint32_t base = 0x40000;
  // The distance is measured from the last differing byte, not from the range's start. In 3, 10,
  // 25, 41 the step from 10 to 25 is 15 and joins, although 25 is 22 away from 3; the step from 25
  // to 41 is 16 and opens a new range. The expected ends are inclusive addresses with the base
  // added, not offsets.
  const Case cases[] = {
      {{}, {}},
      {{5}, {{base + 5, base + 5}}},
      {{0, 15}, {{base, base + 15}}},
      {{0, 16}, {{base, base}, {base + 16, base + 16}}},
      {{3, 10, 25, 41}, {{base + 3, base + 25}, {base + 41, base + 41}}},
      {{0, 255}, {{base, base}, {base + 255, base + 255}}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> left = Counting(256), right = left;
    // Flipping all the bits makes the byte differ whatever value it had, so the length of the
    // offset list is the expected count.
    for (uint32_t at : c.differ) right[at] ^= 0xFF;
    const THexModel m(nullptr, left, right, base, "L", "R");
    EXPECT_EQ(m.DifferenceCount(), c.differ.size());
    ASSERT_EQ(m.Ranges().size(), c.ranges.size());
    // The counts of the single ranges have to add up to the total, which catches a range that
    // counts the equal bytes lying inside it.
    uint64_t counted = 0;
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(m.Ranges()[i].first, c.ranges[i].first);
      EXPECT_EQ(m.Ranges()[i].last, c.ranges[i].second);
      counted += m.Ranges()[i].differing;
    }
    EXPECT_EQ(counted, c.differ.size());
  }
}

TEST(HexViewModel, OnlyDifferingBytesAreMarkedAndNotByColourAlone) {
  std::vector<uint8_t> left = Counting(48), right = left;
  // Offset 0x13 is row 1, byte 3. Byte 4 of the same row stays equal and serves as the unmarked
  // neighbour.
  right[0x13] = 0x99;
  THexModel m(nullptr, left, right, 0, "Image", "Board");
  QFont base;
  base.setFamily(QStringLiteral("Monospace"));
  m.SetBaseFont(base);
  const int differing = 3, equal = 4;
  // Both sides are checked, since a difference is marked in the hex and text cells of each buffer
  // and not only in the one that was changed.
  for (int side = 0; side < 2; ++side) {
    for (int column : {THexModel::HexColumn(side, differing), THexModel::TextColumn(side, differing)}) {
      const QVariant marked = m.data(m.index(1, column), Qt::BackgroundRole);
      ASSERT_TRUE(marked.canConvert<QBrush>());
      EXPECT_EQ(marked.value<QBrush>().color(), THexModel::DifferenceColor());
      EXPECT_TRUE(m.data(m.index(1, column), Qt::FontRole).value<QFont>().bold());
    }
    for (int column : {THexModel::HexColumn(side, equal), THexModel::TextColumn(side, equal)}) {
      EXPECT_NE(m.data(m.index(1, column), Qt::BackgroundRole),
                m.data(m.index(1, THexModel::HexColumn(side, differing)), Qt::BackgroundRole));
      EXPECT_FALSE(m.data(m.index(1, column), Qt::FontRole).value<QFont>().bold());
    }
  }
  EXPECT_EQ(Text(m, 1, THexModel::HexColumn(0, differing)), "13");
  EXPECT_EQ(Text(m, 1, THexModel::HexColumn(1, differing)), "99");
  // The tip is read from the second buffer's cell, yet it has to give the values of both buffers,
  // each with the title passed to the constructor.
  const QString tip = m.data(m.index(1, THexModel::HexColumn(1, differing)), Qt::ToolTipRole).toString();
  EXPECT_TRUE(tip.contains("13 in Image")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("99 in Board")) << tip.toStdString();
}

// ---------------------------------------------------------------------------
// Going to an address

TEST(HexViewGoTo, SelectsTheByteInsideTheBuffersAndRefusesAddressesOutside) {
  // 0x35 bytes from 0x1F0000 end at 0x1F0034, so base + 0x35 is the first address refused. The
  // addresses below the base matter as well: subtracting the base from them wraps round in 32 bits
  // and does not go negative.
  const uint32_t base = 0x1F0000;
  TfrmHexView view(nullptr, "Bank 8", Counting(0x35), base);
  struct Case {
    uint32_t address;
    bool ok;
  };
  const Case cases[] = {{base, true},      {base + 0x21, true}, {base + 0x34, true}, {base + 0x35, false},
                        {base - 1, false}, {0, false},          {0xFFFFFFFF, false}, {base + 0x10, true}};
  // Holds the last address accepted. A refused one must leave the cursor and both selections
  // there, which the checks after each case compare against.
  uint32_t at = base;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address);
    EXPECT_EQ(view.GoToAddress(c.address), c.ok);
    if (c.ok) at = c.address;
    EXPECT_EQ(view.CurrentAddress(), at);
    EXPECT_EQ(Selected(view, TKind::Hex, 0), std::set<uint32_t>{at - base});
    EXPECT_EQ(Selected(view, TKind::Text, 0), std::set<uint32_t>{at - base});
    EXPECT_EQ(view.Model().OffsetAt(view.Table()->currentIndex()), at - base);
  }
  view.GoToAddress(base + 0x40);
  EXPECT_TRUE(view.lblStatus->text().contains("outside 1F0000-1F0034")) << view.lblStatus->text().toStdString();
}

TEST(HexViewGoTo, TypedAddressesWithOrWithoutPrefix) {
  TfrmHexView view(nullptr, "Bank", Counting(0x1000), 0xC0000);
  struct Case {
    const char* typed;
    uint32_t at;  // where the cursor stands after Return
  };
  // The last three entries are refused for different reasons, not hex, outside C0000 to C0FFF, and
  // empty, and each leaves the cursor on 0xC0020, where the third entry put it.
  const Case cases[] = {{"c0100", 0xC0100}, {"0xC0FFF", 0xC0FFF}, {" C0020 ", 0xC0020},
                        {"zz", 0xC0020},    {"D0000", 0xC0020},   {"", 0xC0020}};
  for (const Case& c : cases) {
    view.edGoTo->setText(c.typed);
    QTest::keyClick(view.edGoTo, Qt::Key_Return);
    EXPECT_EQ(view.CurrentAddress(), c.at) << c.typed;
  }
  // Typed again because the loop ended with the empty entry, and the message under test has to
  // come from this one.
  view.edGoTo->setText("zz");
  QTest::keyClick(view.edGoTo, Qt::Key_Return);
  EXPECT_EQ(view.lblStatus->text(), "Not a hex address: zz");
}

// ---------------------------------------------------------------------------
// Finding

class HexViewFind : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> bytes(0x80, 0x00);
    bytes[0x10] = 0x55, bytes[0x11] = 0xAA;
    bytes[0x4E] = 0x55, bytes[0x4F] = 0xAA;  // across a row's end
    Place(bytes, 0x20, "Award");
    view = std::make_unique<TfrmHexView>(nullptr, "Image", bytes, kBase);
  }
  static constexpr uint32_t kBase = 0xE0000;
  std::unique_ptr<TfrmHexView> view;
};

TEST_F(HexViewFind, HexPatternsFindEachOccurrenceInTurnAndWrapOnce) {
  const struct {
    const char* pattern;
    // The cursor starts on byte 0. The second step looks past the first match, and the third finds
    // nothing after 0x4E and comes round to 0x10. The spelling changes from step to step to show
    // that the search goes on by the bytes and not by the typed text.
    uint32_t at;
  } steps[] = {{"55 AA", 0x10}, {"55aa", 0x4E}, {"55 aa", 0x10}, {"55AA", 0x4E}};
  for (const auto& s : steps) {
    ASSERT_TRUE(view->FindNext(s.pattern, true)) << s.pattern;
    EXPECT_EQ(view->CurrentAddress(), kBase + s.at);
    EXPECT_EQ(Selected(*view, TKind::Hex, 0), Span(s.at, 2));
    EXPECT_EQ(Selected(*view, TKind::Text, 0), Span(s.at, 2));
  }
  EXPECT_TRUE(view->lblStatus->text().startsWith("Found at 0E004E")) << view->lblStatus->text().toStdString();
}

TEST_F(HexViewFind, TextIsFoundExactlyAndFromTheCurrentByte) {
  ASSERT_TRUE(view->FindNext("Award", false));
  EXPECT_EQ(view->CurrentAddress(), kBase + 0x20);
  EXPECT_EQ(Selected(*view, TKind::Text, 0), Span(0x20, 5));
  // Again: the only occurrence, found after going round.
  ASSERT_TRUE(view->FindNext("Award", false));
  EXPECT_EQ(view->CurrentAddress(), kBase + 0x20);
  // The case has to match. A failed search leaves the cursor on the earlier match.
  EXPECT_FALSE(view->FindNext("award", false));
  EXPECT_EQ(view->CurrentAddress(), kBase + 0x20);
  // A find starts at the current byte once the cursor moved there itself.
  view->GoToAddress(kBase + 0x10);
  // This match begins on the current byte and counts, whereas a repeated find has to pass the
  // match it stands on. The view therefore has to tell a cursor moved by GoToAddress from one left
  // there by a find.
  ASSERT_TRUE(view->FindNext("55 AA", true));
  EXPECT_EQ(view->CurrentAddress(), kBase + 0x10);
  view->GoToAddress(kBase + 0x11);
  // From 0x11 the 0x55 at 0x10 is already behind, so the next one is at 0x4E.
  ASSERT_TRUE(view->FindNext("U", false));  // 0x55
  EXPECT_EQ(view->CurrentAddress(), kBase + 0x4E);
}

TEST_F(HexViewFind, EmptyOrInvalidPatternsAreRefusedAndMoveNothing) {
  view->GoToAddress(kBase + 0x30);
  const struct {
    const char* pattern;
    bool asHex;
    // Blank hex text is reported as nothing to find, not as bad hex. "AA 55" is well formed but
    // absent, since each AA in the buffer is followed by a zero, so the order of the bytes counts.
    const char* status;
  } cases[] = {{"", true, "Nothing to find."},          {"  ", true, "Nothing to find."},
               {"", false, "Nothing to find."},         {"5", true, "Not hex bytes: 5"},
               {"55 AG", true, "Not hex bytes: 55 AG"}, {"AA 55", true, "Not found: AA 55"},
               {"Phoenix", false, "Not found: Phoenix"}};
  for (const auto& c : cases) {
    EXPECT_FALSE(view->FindNext(c.pattern, c.asHex)) << c.pattern;
    EXPECT_EQ(view->lblStatus->text(), c.status);
    EXPECT_EQ(view->CurrentAddress(), kBase + 0x30);
  }
}

TEST_F(HexViewFind, TheFindBoxUsesTheChosenKindOnReturnAndOnTheButton) {
  view->rbText->setChecked(true);
  view->edFind->setText("Award");
  QTest::keyClick(view->edFind, Qt::Key_Return);
  EXPECT_EQ(view->CurrentAddress(), kBase + 0x20);
  // The cursor still stands on the text match at 0x20, so the hex search goes forward to 0x4E and
  // does not start over at 0x10.
  view->rbHex->setChecked(true);
  view->edFind->setText("55 AA");
  QTest::mouseClick(view->btnFindNext, Qt::LeftButton);
  EXPECT_EQ(view->CurrentAddress(), kBase + 0x4E);
  // An accepted dialog would have result 1, so this shows that Return in the box did not also
  // accept the dialog.
  EXPECT_EQ(view->result(), 0);
}

TEST(HexViewFindTwo, AnOccurrenceInEitherBufferIsFound) {
  std::vector<uint8_t> left(0x40, 0xFF), right = left;
  Place(left, 0x30, "BIOS");
  // The second buffer has the lower match on purpose. Matches are visited by address across both
  // buffers, 0x08 on side 1 and then 0x30 on side 0, and the cursor lands in the buffer that holds
  // the match.
  Place(right, 0x08, "BIOS");
  TfrmHexView view(nullptr, "Compare", left, right, 0, "bios.bin", "Board");
  ASSERT_TRUE(view.FindNext("BIOS", false));
  EXPECT_EQ(view.CurrentAddress(), 0x08u);
  EXPECT_EQ(view.Model().Column(view.Table()->currentIndex().column()).side, 1);
  ASSERT_TRUE(view.FindNext("BIOS", false));
  EXPECT_EQ(view.CurrentAddress(), 0x30u);
  EXPECT_EQ(view.Model().Column(view.Table()->currentIndex().column()).side, 0);
}

// ---------------------------------------------------------------------------
// Two buffers

TEST(HexViewCompare, OneDifferingByteIsCountedMarkedAndReached) {
  std::vector<uint8_t> left = Counting(0x40), right = left;
  right[0x23] = 0x00;
  TfrmHexView view(nullptr, "Verify", left, right, 0x80000, "bios.bin", "Board");
  EXPECT_EQ(view.DifferenceCount(), 1u);
  EXPECT_EQ(view.lblDifferences->text(), "1 byte differs in 1 range");
  // The label exists only when the lengths differ, so code that uses it has to allow for a null
  // pointer.
  EXPECT_EQ(view.lblSizes, nullptr);
  const THexModel& m = view.Model();
  EXPECT_NE(m.data(m.HexIndex(0, 0x23), Qt::BackgroundRole), m.data(m.HexIndex(0, 0x22), Qt::BackgroundRole));
  EXPECT_NE(m.data(m.HexIndex(1, 0x23), Qt::BackgroundRole), m.data(m.HexIndex(1, 0x24), Qt::BackgroundRole));

  ASSERT_TRUE(view.NextDifference());
  EXPECT_EQ(view.CurrentAddress(), 0x80023u);
  EXPECT_EQ(Selected(view, TKind::Hex, 0), Span(0x23, 1));
  EXPECT_EQ(Selected(view, TKind::Hex, 1), Span(0x23, 1));
  // A step looks only for ranges that start after the cursor, or before it when going back. On the
  // start of the only range both directions therefore fail and the cursor stays.
  EXPECT_FALSE(view.NextDifference());
  EXPECT_EQ(view.CurrentAddress(), 0x80023u);
  EXPECT_FALSE(view.PreviousDifference());

  view.GoToAddress(0x80030);
  ASSERT_TRUE(view.PreviousDifference());
  EXPECT_EQ(view.CurrentAddress(), 0x80023u);
  EXPECT_EQ(view.lblStatus->text(), "Range 1 of 1: 080023-080023, 1 byte differs.");
}

TEST(HexViewCompare, TheCountNamesBytesAndRanges) {
  struct Case {
    std::vector<uint32_t> differ;
    const char* text;
  };
  // Offsets 0x02 and 0x11 are 15 apart and share a range, while 0x02 and 0x30 are 46 apart and do
  // not. In the last case 0x00 to 0x02 form one range and 0x40 and 0x7F one each. The wording
  // changes between singular and plural and has its own sentence for no difference.
  const Case cases[] = {
      {{}, "The two agree: no byte differs"},
      {{0x02, 0x11}, "2 bytes differ in 1 range"},
      {{0x02, 0x30}, "2 bytes differ in 2 ranges"},
      {{0x00, 0x01, 0x02, 0x40, 0x7F}, "5 bytes differ in 3 ranges"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> left = Counting(0x80), right = left;
    for (uint32_t at : c.differ) right[at] = ~right[at];
    TfrmHexView view(nullptr, "Verify", left, right, 0, "Image", "Board");
    EXPECT_EQ(view.DifferenceCount(), c.differ.size());
    EXPECT_EQ(view.lblDifferences->text(), c.text);
  }
}

TEST(HexViewCompare, StepsGoFromRangeToRangeSelectingEachWholeInBothBuffers) {
  std::vector<uint8_t> left(0x100, 0xFF), right = left;
  // Five bytes give three ranges: 0x05 to 0x10 with a step of 11, 0x80 alone, and 0xF0 to 0xFF
  // with a step of 15.
  for (uint32_t at : {0x05u, 0x10u, 0x80u, 0xF0u, 0xFFu}) right[at] = 0x00;
  TfrmHexView view(nullptr, "Verify", left, right, 0, "Backup", "Board");
  ASSERT_EQ(view.Model().Ranges().size(), 3u);
  const uint32_t firsts[] = {0x05, 0x80, 0xF0};
  for (uint32_t first : firsts) {
    ASSERT_TRUE(view.NextDifference());
    EXPECT_EQ(view.CurrentAddress(), first);
  }
  // All 16 bytes of the range are selected although only its two ends differ, and the selection
  // covers both buffers.
  EXPECT_EQ(Selected(view, TKind::Hex, 0), Span(0xF0, 16));
  EXPECT_EQ(Selected(view, TKind::Text, 1), Span(0xF0, 16));
  EXPECT_FALSE(view.NextDifference());
  EXPECT_EQ(view.lblStatus->text(), "No difference after 0000F0.");
  // From inside a range, the previous step goes to its start first.
  view.GoToAddress(0x0A);
  ASSERT_TRUE(view.PreviousDifference());
  EXPECT_EQ(view.CurrentAddress(), 0x05u);
  // From 0x05 to 0x10 inclusive is 12 bytes. The cursor had stood on 0x0A, an equal byte within
  // the range.
  EXPECT_EQ(Selected(view, TKind::Hex, 1), Span(0x05, 12));
  EXPECT_FALSE(view.PreviousDifference());
  EXPECT_EQ(view.lblStatus->text(), "No difference before 000005.");
}

TEST(HexViewCompare, BuffersOfDifferentLengthsAreComparedOverTheShorter) {
  std::vector<uint8_t> left = Counting(40), right(64, 0xEE);
  // The common part is made equal first, then its last byte, 39, is changed. The 24 further bytes
  // of the second buffer have no partner and must not be counted.
  for (size_t i = 0; i < left.size(); ++i) right[i] = left[i];
  right[39] = 0;
  TfrmHexView view(nullptr, "Verify", left, right, 0, "small.bin", "Board");
  EXPECT_EQ(view.DifferenceCount(), 1u);
  ASSERT_NE(view.lblSizes, nullptr);
  EXPECT_EQ(view.lblSizes->text(),
            "The sizes differ: small.bin holds 40 bytes, Board holds 64 bytes; only the first 40 bytes are compared.");
  const THexModel& m = view.Model();
  EXPECT_EQ(m.rowCount(), 4);
  // Row 3 begins at offset 48, past the 40 bytes of the first buffer but within the 64 of the
  // second, so the same row is dead on one side and selectable on the other.
  EXPECT_EQ(m.flags(m.index(3, THexModel::HexColumn(0, 0))), Qt::NoItemFlags);
  EXPECT_TRUE(m.flags(m.index(3, THexModel::HexColumn(1, 0))) & Qt::ItemIsSelectable);
  // Offset 50 exists only in the second buffer. It was not compared, so it has no background at
  // all.
  EXPECT_FALSE(m.data(m.HexIndex(1, 50), Qt::BackgroundRole).isValid());
  // Only the second buffer reaches offset 63, so the cursor has to go to its column. Offset 64
  // lies past both.
  EXPECT_TRUE(view.GoToAddress(63));
  EXPECT_EQ(view.Model().Column(view.Table()->currentIndex().column()).side, 1);
  EXPECT_FALSE(view.GoToAddress(64));
}

TEST(HexViewCompare, TitlesStandWholeOverTheirOwnColumns) {
  std::vector<uint8_t> left = Counting(0x100);
  TfrmHexView view(nullptr, "Verify bank 3", left, left, 0x80000, "backup 2027-01-02.bin", "Board");
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_EQ(view.windowTitle(), "Verify bank 3");
  auto* leftTitle = view.findChild<QLabel*>("lblLeftTitle");
  auto* rightTitle = view.findChild<QLabel*>("lblRightTitle");
  ASSERT_TRUE(leftTitle && rightTitle);
  EXPECT_EQ(leftTitle->text(), "backup 2027-01-02.bin");
  EXPECT_EQ(rightTitle->text(), "Board");
  QTableView* table = view.Table();
  // Uniting the first hex cell with the last text cell of row 0 gives the full width of that
  // buffer's columns, which the title above has to match.
  const QRect leftCells =
      table->visualRect(view.Model().HexIndex(0, 0)) | table->visualRect(view.Model().TextIndex(0, 15));
  const QRect rightCells =
      table->visualRect(view.Model().HexIndex(1, 0)) | table->visualRect(view.Model().TextIndex(1, 15));
  // visualRect counts from the table's viewport, while the titles are placed in the dialog.
  // Mapping both to the dialog makes them comparable and takes in the frame and headers.
  const QPoint viewport = table->viewport()->mapTo(&view, QPoint(0, 0));
  const QPoint leftAt = leftTitle->mapTo(&view, QPoint(0, 0)), rightAt = rightTitle->mapTo(&view, QPoint(0, 0));
  EXPECT_EQ(leftAt.x(), viewport.x() + leftCells.left());
  EXPECT_EQ(leftTitle->width(), leftCells.width());
  EXPECT_EQ(rightAt.x(), viewport.x() + rightCells.left());
  EXPECT_LT(leftAt.y(), viewport.y());
}

// ---------------------------------------------------------------------------
// A whole 2 MB flash

TEST(HexViewLarge, TwoMegabytesScrollToTheLastRowByAddressAndByKey) {
  std::vector<uint8_t> bytes(0x200000, 0xFF);
  TfrmHexView view(nullptr, "Flash", std::move(bytes), 0);
  QTableView* table = view.Table();
  EXPECT_EQ(view.Model().rowCount(), 131072);
  ShowActive(&view);
  EXPECT_EQ(QApplication::focusWidget(), table);
  auto lastRowVisible = [&] {
    // Pending events are handled first so that the cell's rectangle reflects the scroll just asked
    // for. The test uses the cell's centre, so a row cut off at the edge still counts when half of
    // it shows.
    QApplication::processEvents();
    const QRect cell = table->visualRect(view.Model().index(131071, THexModel::HexColumn(0, 15)));
    return table->viewport()->rect().contains(cell.center());
  };
  EXPECT_FALSE(lastRowVisible());
  ASSERT_TRUE(view.GoToAddress(0x1FFFFF));
  EXPECT_TRUE(lastRowVisible());
  // Maps the current cell's position back to a row, which shows that position and row number still
  // agree at the far end of 131072 rows.
  EXPECT_EQ(table->rowAt(table->visualRect(table->currentIndex()).center().y()), 131071);

  ASSERT_TRUE(view.GoToAddress(0));
  EXPECT_FALSE(lastRowVisible());
  QTest::keyClick(table, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(table->currentIndex().row(), 131071);
  EXPECT_TRUE(lastRowVisible());
  QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(table->currentIndex().row(), 0);
  QTest::keyClick(table, Qt::Key_PageDown);
  EXPECT_GT(table->currentIndex().row(), 8);
  // Fixed row heights spare the view from measuring rows by their contents, which would be slow
  // with this many.
  EXPECT_EQ(table->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
}

TEST(HexViewLarge, DifferencesAtBothEndsOfTwoMegabytes) {
  std::vector<uint8_t> left(0x200000, 0xFF), right = left;
  // 0x10 stands alone, and 0x1FFFF0 and 0x1FFFFF are 15 apart, which gives two ranges. The second
  // one ends on the very last byte of the buffer.
  right[0x10] = 0;
  right[0x1FFFF0] = 0;
  right[0x1FFFFF] = 0;
  TfrmHexView view(nullptr, "Verify", left, right, 0, "Image", "Board");
  EXPECT_EQ(view.lblDifferences->text(), "3 bytes differ in 2 ranges");
  ASSERT_TRUE(view.NextDifference());
  EXPECT_EQ(view.CurrentAddress(), 0x10u);
  ASSERT_TRUE(view.NextDifference());
  EXPECT_EQ(view.CurrentAddress(), 0x1FFFF0u);
  EXPECT_EQ(Selected(view, TKind::Hex, 1), Span(0x1FFFF0, 16));
  ASSERT_TRUE(view.PreviousDifference());
  EXPECT_EQ(view.CurrentAddress(), 0x10u);
}

// ---------------------------------------------------------------------------
// Keys

class HexViewKeys : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> left = Counting(0x400);
    // Placed before the copy is made, so the text is equal in both buffers and the only
    // differences are at 0x100 and 0x300.
    Place(left, 0x200, "Award");
    std::vector<uint8_t> right = left;
    right[0x100] ^= 0xFF;
    right[0x300] ^= 0xFF;
    view = std::make_unique<TfrmHexView>(nullptr, "Verify", left, right, 0, "Image", "Board");
    ShowActive(view.get());
  }
  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The key goes to whatever widget has the focus, as it would for a person, so a test also
    // notices focus that went astray. It needs an active window, otherwise there is no focus
    // widget to send to.
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
  }
  std::unique_ptr<TfrmHexView> view;
};

TEST_F(HexViewKeys, TheTableHasTheKeyboardOnOpenAndTheArrowsMoveIt) {
  EXPECT_EQ(QApplication::focusWidget(), view->Table());
  EXPECT_EQ(view->CurrentAddress(), 0u);
  Key(Qt::Key_Right);
  EXPECT_EQ(view->CurrentAddress(), 1u);
  // One row down is 16 bytes on, so the cursor goes from 1 to 0x11.
  Key(Qt::Key_Down);
  EXPECT_EQ(view->CurrentAddress(), 0x11u);
}

TEST_F(HexViewKeys, ShortcutsReachTheirControls) {
  Key(Qt::Key_F8);
  EXPECT_EQ(view->CurrentAddress(), 0x100u);
  Key(Qt::Key_F8);
  EXPECT_EQ(view->CurrentAddress(), 0x300u);
  Key(Qt::Key_F8, Qt::ShiftModifier);
  EXPECT_EQ(view->CurrentAddress(), 0x100u);

  Key(Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(QApplication::focusWidget(), view->edGoTo);
  QTest::keyClicks(view->edGoTo, "2F0");
  Key(Qt::Key_Return);
  EXPECT_EQ(view->CurrentAddress(), 0x2F0u);
  // Return in the address box hands the keyboard back to the table, so the arrow keys work again
  // at once.
  EXPECT_EQ(QApplication::focusWidget(), view->Table());
  EXPECT_TRUE(view->isVisible()) << "Return pressed a button";

  Key(Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(QApplication::focusWidget(), view->edFind);
  view->rbText->setChecked(true);
  QTest::keyClicks(view->edFind, "Award");
  Key(Qt::Key_Return);
  EXPECT_EQ(view->CurrentAddress(), 0x200u);
  EXPECT_TRUE(view->isVisible()) << "Return pressed a button";
  // Moving away first makes the repeat visible: F3 has to search again for the text still in the
  // box and come back to 0x200.
  view->GoToAddress(0);
  Key(Qt::Key_F3);
  EXPECT_EQ(view->CurrentAddress(), 0x200u);
}

TEST_F(HexViewKeys, MnemonicsAreUniqueAndReachTheirControls) {
  // A label's mnemonic moves the keyboard to its box; a button's presses it
  // (the click itself follows on a timer, so the press is what is seen here).
  const struct {
    Qt::Key key;
    QWidget* focus;
    QAbstractButton* pressed;
  } cases[] = {
      {Qt::Key_G, view->edGoTo, nullptr},      {Qt::Key_F, view->edFind, nullptr},
      {Qt::Key_H, nullptr, view->rbHex},       {Qt::Key_T, nullptr, view->rbText},
      {Qt::Key_N, nullptr, view->btnFindNext}, {Qt::Key_P, nullptr, view->btnPrevious},
      {Qt::Key_D, nullptr, view->btnNext},     {Qt::Key_C, nullptr, view->btnClose},
  };
  std::set<int> keys;
  for (QWidget* w : view->findChildren<QWidget*>()) {
    QString text;
    if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
    // Gives an empty sequence for text without a marked letter, so plain labels drop out. Radio
    // buttons are abstract buttons too and are gathered with the push buttons.
    const QKeySequence mnemonic = QKeySequence::mnemonic(text);
    if (mnemonic.isEmpty()) continue;
    EXPECT_TRUE(keys.insert(mnemonic[0].toCombined()).second) << "twice: " << text.toStdString();
  }
  // The table above has to be complete: a control added with a new mnemonic fails here until it
  // gets its own entry.
  EXPECT_EQ(keys.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
    // Each case starts from the table, so focus left in a box by an earlier case cannot pass for
    // the effect of this key.
    view->Table()->setFocus();
    Key(c.key, Qt::AltModifier);
    if (c.focus) {
      EXPECT_EQ(QApplication::focusWidget(), c.focus);
    }
    if (c.pressed) {
      EXPECT_TRUE(c.pressed->isDown());
      // Lets the button up again, so that it is not still held down when the next key is sent.
      c.pressed->setDown(false);
    }
  }
}

TEST_F(HexViewKeys, TabVisitsEveryControlInOrder) {
  // The walk starts from the table, which has the focus on opening, and ends there after a full
  // round. rbHex stands for both radio buttons, because Tab stops only at the checked one of a
  // group.
  const std::vector<QWidget*> order = {view->edGoTo,      view->edFind,  view->rbHex,    view->btnFindNext,
                                       view->btnPrevious, view->btnNext, view->btnClose, view->Table()};
  std::vector<QWidget*> seen;
  for (size_t i = 0; i < order.size(); ++i) {
    Key(Qt::Key_Tab);
    seen.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(seen, order);
}

TEST_F(HexViewKeys, EscapeCloses) {
  Key(Qt::Key_Escape);
  EXPECT_FALSE(view->isVisible());
  EXPECT_EQ(view->result(), QDialog::Rejected);
}

TEST_F(HexViewKeys, CloseButtonCloses) {
  view->btnClose->setFocus();
  // Space presses the focused button. The result is the same as with Escape, so a caller cannot
  // tell the two ways of closing apart.
  Key(Qt::Key_Space);
  EXPECT_FALSE(view->isVisible());
  EXPECT_EQ(view->result(), QDialog::Rejected);
}

// ---------------------------------------------------------------------------
// Room for the texts

TEST(HexViewLayout, NoTextIsCutAndTheFirstSizeShowsAWholeRow) {
  std::vector<uint8_t> left = Counting(0x40000), right = left;
  right[5] = 0;
  std::vector<std::unique_ptr<TfrmHexView>> views;
  views.push_back(std::make_unique<TfrmHexView>(nullptr, "Bank 1", left, 0));
  // The second buffer is cut 16 bytes short so that the note on differing sizes is shown too and
  // its room is part of the layout being tested.
  views.push_back(std::make_unique<TfrmHexView>(
      nullptr, "Verify", left, std::vector<uint8_t>(right.begin(), right.end() - 16), 0, "Image", "Board"));
  for (auto& view : views) {
    SCOPED_TRACE(view->windowTitle().toStdString());
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    for (QLabel* label : view->findChildren<QLabel*>()) {
      // A wrapping label may be narrower than its size hint and still show its whole text, so the
      // width check does not apply to it.
      if (label->text().isEmpty() || label->wordWrap()) continue;
      EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    }
    for (QPushButton* button : view->findChildren<QPushButton*>())
      EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
    QTableView* table = view->Table();
    const int row = table->horizontalHeader()->length();
    const QRect screen = view->screen()->availableGeometry();
    // On a small screen the dialog may be unable to take the width of a whole row, so this is
    // asked only while it uses less than nine tenths of the screen.
    if (view->width() < screen.width() * 9 / 10) {
      EXPECT_GE(table->viewport()->width(), row);
    }
    // Every cell shows its text whole.
    const QFontMetrics fm(table->font());
    for (int column = 0; column < view->Model().columnCount(); ++column) {
      const QString text = view->Model().data(view->Model().index(0, column), Qt::DisplayRole).toString();
      if (!text.isEmpty()) {
        // Strictly wider than the text, so a column that fits it to the pixel fails. Only row 0 is
        // measured, and columns without text there are skipped.
        EXPECT_GT(table->columnWidth(column), fm.horizontalAdvance(text)) << column;
      }
    }
  }
}

}  // namespace
}  // namespace aldrabm
