// SPDX-License-Identifier: GPL-3.0-or-later
// The board table against what the drivers and the virtual boards answer:
// every row's name, flash size, device code and smallest bank must be what
// its driver reports and what its virtual board answers on the port, and the
// detector must find the board by the row's model number.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "base/uBoards.h"
#include "base/uScriptedMessages.h"
#include "chip/uDetectAldra.h"
#include "chip/uPortBackends.h"
#include "flasher_test_util.h"
#include "image/uFlashAldra.h"
#include "sim/uVirtualBoard.h"

using namespace aldrabm;
using namespace aldrabm::test;

namespace {

// By index, so that a test holds the table's own row, not a copy of it.
class BoardRow : public ::testing::TestWithParam<size_t> {
 protected:
  const TBoardFacts& Row() const { return kBoardTable[GetParam()]; }
};

INSTANTIATE_TEST_SUITE_P(Table, BoardRow, ::testing::Range<size_t>(0, kBoardCount), [](const auto& info) {
  std::string name = kBoardTable[info.param].simName;
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
});

}  // namespace

TEST_P(BoardRow, DriverAndVirtualBoardAnswerAsTheRowSays) {
  const TBoardFacts& row = Row();
  TAldraFlashDetector detector;
  TAldraFlasher* driver = detector.DriverOfModel(row.flashType);
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(&driver->Board(), &row);
  EXPECT_EQ(driver->GetChipName(), row.name);
  EXPECT_EQ(driver->FlashSize(), static_cast<int32_t>(row.flashSize));
  EXPECT_EQ(driver->HalfFlashSize(), row.flashSize / 2);
  EXPECT_EQ(driver->ExpectedDeviceCode(), row.deviceCode);
  EXPECT_EQ(TFlashImage::SizeOfClass(driver->MinBankClass()), row.smallestBank);

  // The virtual board of the row: its flash and the code its chip answers,
  // read by the real driver over the port.
  TVirtualBoard board(row.kind);
  EXPECT_EQ(board.Flash().size(), row.flashSize);
  EXPECT_EQ(BoardFlashSize(row.kind), row.flashSize);
  EXPECT_EQ(BoardDeviceCode(row.kind), row.deviceCode);
  TScriptedMessages messages;
  TPortScope scope(&board);
  EXPECT_EQ(driver->ReadDeviceCode(), row.deviceCode);
  EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();

  // Fixed to the row's model, the detector finds this board and no other.
  detector.SetBoardModel(row.flashType);
  EXPECT_NE(detector.Detect(), 0);
  EXPECT_EQ(detector.CurrentFlasher(), driver);
  EXPECT_EQ(detector.LastFlashID(), row.deviceCode);
  // Detection on its own, first probing this board, settles on it too.
  detector.SetBoardModel(0);
  detector.SetProbeOrder(row.flashType);
  EXPECT_NE(detector.Detect(), 0);
  EXPECT_EQ(detector.CurrentFlasher(), driver);
}

TEST_P(BoardRow, NamesFindTheRow) {
  const TBoardFacts& row = Row();
  EXPECT_EQ(FindBoard(row.kind), &row);
  EXPECT_EQ(BoardOfFlashType(row.flashType), &row);
  EXPECT_EQ(BoardOfCliName(row.cliName), &row);
  EXPECT_STREQ(BoardKindName(row.kind), row.simName);
  TBoardKind kind = TBoardKind::None;
  std::string upper = row.simName;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(ParseBoardKind(upper, &kind));
  EXPECT_EQ(kind, row.kind);
  EXPECT_EQ(ParsePortSpec(std::string("sim:") + row.simName).board, row.kind);
  // The wrong-id fault without a code answers some other board's code.
  const int32_t wrong = ParsePortSpec(std::string("sim:") + row.simName + ",fault=wrong-id").faults.idCode;
  EXPECT_NE(wrong, row.deviceCode);
  bool someBoards = false;
  for (const TBoardFacts& b : Boards()) someBoards = someBoards || b.deviceCode == wrong;
  EXPECT_TRUE(someBoards) << wrong;
}

TEST(BoardTable, RowsAreDistinctAndNumberedInOrder) {
  std::set<std::string> names, cliNames, simNames;
  std::set<TBoardKind> kinds;
  for (size_t i = 0; i < kBoardCount; ++i) {
    const TBoardFacts& b = kBoardTable[i];
    EXPECT_EQ(b.flashType, i + 1) << b.name;
    EXPECT_NE(b.kind, TBoardKind::None);
    EXPECT_TRUE(kinds.insert(b.kind).second) << b.name;
    EXPECT_TRUE(names.insert(b.name).second) << b.name;
    EXPECT_TRUE(cliNames.insert(b.cliName).second) << b.name;
    EXPECT_TRUE(simNames.insert(b.simName).second) << b.name;
    EXPECT_NE(std::string(b.cliName), "auto");
    EXPECT_NE(std::string(b.simName), "none");
    // Banks are whole 256 KB slots, and the flash holds whole banks.
    EXPECT_EQ(b.smallestBank % kSlotSize, 0u) << b.name;
    EXPECT_EQ(b.flashSize % b.smallestBank, 0u) << b.name;
  }
  EXPECT_EQ(FindBoard(TBoardKind::None), nullptr);
  EXPECT_EQ(BoardOfFlashType(0), nullptr);
  EXPECT_EQ(BoardOfFlashType(static_cast<int>(kBoardCount) + 1), nullptr);
  EXPECT_EQ(BoardOfCliName("auto"), nullptr);
  EXPECT_EQ(BoardOfCliName("Aldra-Pro"), nullptr);  // --board takes the exact name
}

TEST(BoardTable, DerivedFactsKeepTheirValues) {
  // Texts and checks that users and stored files rely on, built from the rows.
  EXPECT_EQ(SimBoardNameList(), "orvik-pro, aldra-pro, aldra-lite or none");
  EXPECT_EQ(LargestFlashSize(), 0x200000u);
  EXPECT_TRUE(IsSomeFlashSize(0x100000));
  EXPECT_TRUE(IsSomeFlashSize(0x200000));
  EXPECT_FALSE(IsSomeFlashSize(0x80000));
  EXPECT_EQ(kAldraDeviceCode, 0x01D5);
  EXPECT_STREQ(BoardKindName(TBoardKind::None), "none");
  TBoardKind kind = TBoardKind::AldraPro;
  EXPECT_TRUE(ParseBoardKind("None", &kind));
  EXPECT_EQ(kind, TBoardKind::None);
  kind = TBoardKind::AldraLite;
  EXPECT_FALSE(ParseBoardKind("aldra", &kind));
  EXPECT_EQ(kind, TBoardKind::AldraLite);  // untouched
  try {
    ParsePortSpec("sim:aldra");
    FAIL() << "an unknown virtual board was taken";
  } catch (const EPortSpecError& e) {
    EXPECT_STREQ(e.what(), "Unknown virtual board \"aldra\": use orvik-pro, aldra-pro, aldra-lite or none.");
  }
}

TEST(ProbeStages, EachOrderTriesItsBoardFirstThenTheOthersInTableOrder) {
  struct Case {
    uint8_t order;
    std::vector<uint8_t> stages;
  };
  for (const Case& c : {Case{0, {}}, Case{1, {1, 2, 3}}, Case{2, {2, 1, 3}}, Case{3, {3, 1, 2}}, Case{4, {}},
                        Case{255, {}}}) {
    EXPECT_EQ(ProbeStages(c.order), c.stages) << int(c.order);
  }
}
