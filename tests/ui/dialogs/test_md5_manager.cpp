// SPDX-License-Identifier: GPL-3.0-or-later
// The dictionary editor, driven through its real widgets on the offscreen
// platform; the Internet Update against a server on 127.0.0.1 run by the test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QElapsedTimer>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QFontMetrics>
#include <QLabel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/uScriptedMessages.h"
#include "bios_id/uBiosDictionary.h"
#include "chip/uDetectAldra.h"
#include "dialogs_test_util.h"
#include "image/uSettings.h"
#include "tests/net/http_test_server.h"
#include "tests/support/env_scope.h"
#include "ui/dialogs/fMD5Manager.h"

using namespace aldrabm;
using aldrabm::test::ClosedPort;
using aldrabm::test::THttpAnswer;
using aldrabm::test::TTestHttpServer;

namespace {

// Sorted as text the digests run kC (00...), kA (01...), kB (fe...), kD (ff...). The fixture loads
// kA, kB and kC; kD stays out, so tests use it as the digest that is missing or newly arrives.
const std::string kA = "0123456789abcdef0123456789abcdef";
const std::string kB = "fedcba9876543210fedcba9876543210";
const std::string kC = "00112233445566778899aabbccddeeff";
const std::string kD = "ffeeddccbbaa99887766554433221100";

// Copies the entries into a vector, which can be counted and compared as a whole with ==. The
// update tests expect kA, kB, kC, kD, although kC sorts first as text, so the listing is not in
// digest order.
std::vector<TDictionaryEntry> Listed(const TDictionaryEntries& e) { return {e.begin(), e.end()}; }

// A fresh folder for the settings and dictionary files, as ALDRABM_HOME.
using ScopedHome = aldrabm::test::TFilesFolderScope;

// Holds a form that works directly on the fixture's entries: an edit in a cell shows up in them at
// once, without OK, so tests check both the list and the entries. Members are destroyed in reverse
// order, so the form goes before the entries and messages declared above it.
class MD5Manager : public ::testing::Test {
 protected:
  // The lower-case "alpha board" is deliberate input for the sort: compared by character code it
  // would come last, after "Charlie board"; with letter case ignored it comes first.
  void SetUp() override {
    entries.Set(kA, "Bravo board");
    entries.Set(kB, "alpha board");
    entries.Set(kC, "Charlie board");
    form = std::make_unique<TfrmMD5Manager>(nullptr);
    form->SetEntries(entries);
  }
  // The form may already be gone, as one test drops it to run a dialog of its own. Otherwise it is
  // closed with a result before it is destroyed.
  void TearDown() override {
    if (form) {
      form->done(QDialog::Rejected);
      form.reset();
    }
  }

  // A digest given to FocusDigest beforehand is applied by the time this returns. The ASSERT
  // leaves just this helper, not the calling test, so a window that never becomes active fails
  // here and the test still runs on.
  void Show() {
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QCoreApplication::processEvents();
  }

  QTableView* List() const { return form->lvDictionary; }
  // Null when no cell is current, when the current cell has no open editor, or when its widget is
  // not a line edit; tests use that null to prove that no editor is open.
  QLineEdit* Editor() const {
    return qobject_cast<QLineEdit*>(List()->indexWidget(List()->currentIndex()));
  }
  // A person clicking a cell.
  void ClickCell(int row, int column) {
    // visualRect answers in viewport coordinates, so the click must go to the viewport and not to
    // the view itself. The row is a position on screen, which a sort, an edit or a removal can
    // change.
    const QRect r = List()->visualRect(List()->model()->index(row, column));
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, r.center());
    QCoreApplication::processEvents();
  }
  void ClickButton(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
  }
  void ClickHeader(int column) {
    QHeaderView* h = List()->horizontalHeader();
    // The middle of the section, since a press near its edge would grab the resize handle instead
    // of sorting. A section starting at 294 and 200 wide is clicked at 394.
    const int x = h->sectionViewportPosition(column) + h->sectionSize(column) / 2;
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
  }
  // Replaces the text of the open editor and commits it with Enter.
  void TypeAndEnter(const QString& text) {
    // Taken once, before the Enter: the commit can close the editor, so the pointer is not used
    // after that key. With no editor open the ASSERT returns from this helper and nothing is
    // typed.
    QLineEdit* editor = Editor();
    ASSERT_NE(editor, nullptr) << "no editor open";
    // The editor opens with the cell's present text; selecting it makes the first typed character
    // replace it instead of adding to it.
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();  // Enter commits through a queued call
  }
  // Compares the digest exactly, letter case included, while entries.Find ignores case. RowOf("")
  // finds an added row that has no digest yet, and -1 means no such row. Call it again after each
  // edit, because rows can move.
  int RowOf(const std::string& digest) const {
    for (int r = 0; r < form->RowCount(); ++r)
      if (form->Row(r).Digest == digest) return r;
    return -1;
  }
  std::vector<std::string> Descriptions() const {
    std::vector<std::string> v;
    for (int r = 0; r < form->RowCount(); ++r) v.push_back(form->Row(r).Description);
    return v;
  }
  std::vector<std::string> Digests() const {
    std::vector<std::string> v;
    for (int r = 0; r < form->RowCount(); ++r) v.push_back(form->Row(r).Digest);
    return v;
  }

  TScriptedMessages messages;
  TDictionaryEntries entries;
  std::unique_ptr<TfrmMD5Manager> form;
};

}  // namespace

TEST_F(MD5Manager, LayoutColumnsAndInitialSort) {
  Show();
  EXPECT_EQ(form->windowTitle(), "MD5 Manager");
  // 536 wide, or wider where the font needs a wider digest column: the
  // description column keeps its 294 pixels.
  const int w = std::max(536, 294 + form->DigestColumnWidth() + 17);
  // The width is 294 for descriptions, the digest column, and 17 more. A digest column of 225
  // gives exactly 536; one of 260 gives 571, and OK and Cancel move right with the edge.
  EXPECT_EQ(form->size(), QSize(w, 385));
  EXPECT_EQ(List()->geometry(), QRect(8, 8, w - 15, 339));
  EXPECT_EQ(form->btnUpdate->geometry(), QRect(8, 353, 97, 25));
  EXPECT_EQ(form->btnAdd->geometry(), QRect(110, 353, 75, 25));
  EXPECT_EQ(form->btnRemove->geometry(), QRect(190, 353, 75, 25));
  EXPECT_EQ(form->btnOK->geometry(), QRect(w - 162, 353, 75, 25));
  EXPECT_EQ(form->btnCancel->geometry(), QRect(w - 82, 353, 75, 25));
  EXPECT_EQ(form->btnUpdate->text(), "Internet Update");
  EXPECT_EQ(List()->model()->headerData(0, Qt::Horizontal).toString(), "Description");
  EXPECT_EQ(List()->model()->headerData(1, Qt::Horizontal).toString(), "MD5 Checksum");
  EXPECT_TRUE(List()->showGrid());
  EXPECT_EQ(List()->selectionMode(), QAbstractItemView::SingleSelection);
  // Resizing keeps the list anchored to all sides, OK and Cancel to the right.
  form->resize(700, 500);
  // 700 - 15 = 685 wide, and 115 pixels more than the first height of 385 make the list 339 + 115
  // = 454 high. The buttons move down by the same 115, from 353 to 468.
  EXPECT_EQ(List()->geometry(), QRect(8, 8, 685, 454));
  EXPECT_EQ(form->btnCancel->geometry(), QRect(618, 468, 75, 25));
  EXPECT_EQ(form->btnAdd->geometry(), QRect(110, 468, 75, 25));
  // Description ascending, letter case ignored.
  EXPECT_EQ(Descriptions(), (std::vector<std::string>{"alpha board", "Bravo board", "Charlie board"}));
  EXPECT_EQ(List()->horizontalHeader()->sortIndicatorSection(), 0);
  EXPECT_EQ(List()->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
  // Nothing has the focus when the window opens without a digest to go to, and Remove needs a
  // focused row.
  EXPECT_EQ(form->FocusedRow(), -1);
  EXPECT_FALSE(form->actRemove->isEnabled());
  EXPECT_FALSE(form->btnRemove->isEnabled());
}

TEST_F(MD5Manager, HeaderClicksToggleAndSwitchTheSort) {
  Show();
  // Column 0 is already the sort column, so the first click reverses it rather than sorting it
  // again.
  ClickHeader(0);
  EXPECT_EQ(Descriptions(), (std::vector<std::string>{"Charlie board", "Bravo board", "alpha board"}));
  EXPECT_EQ(List()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
  ClickHeader(0);
  EXPECT_EQ(Descriptions(), (std::vector<std::string>{"alpha board", "Bravo board", "Charlie board"}));
  ClickHeader(0);  // descending, then another column: ascending by digest
  ClickHeader(1);
  EXPECT_EQ(Digests(), (std::vector<std::string>{kC, kA, kB}));
  EXPECT_EQ(form->SortColumn(), 1);
  EXPECT_EQ(List()->horizontalHeader()->sortIndicatorSection(), 1);
  EXPECT_EQ(List()->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
  // Sorting changes the view alone and must not count as an edit of the dictionary.
  EXPECT_FALSE(form->Modified);
}

TEST_F(MD5Manager, FocusDigestOfTheSelectedBank) {
  // This is kB in upper case; the row is found although the list holds it in lower case. Until the
  // window is shown the digest is just kept in PendingDigest.
  form->FocusDigest("FEDCBA9876543210FEDCBA9876543210");  // before showing: pending
  EXPECT_EQ(form->PendingDigest, "FEDCBA9876543210FEDCBA9876543210");
  Show();
  EXPECT_TRUE(form->PendingDigest.empty());
  ASSERT_EQ(form->FocusedRow(), RowOf(kB));
  EXPECT_TRUE(List()->selectionModel()->isRowSelected(RowOf(kB), {}));
  EXPECT_TRUE(form->actRemove->isEnabled());
  // Every focus move opens the editor.
  ASSERT_NE(Editor(), nullptr);
  EXPECT_EQ(Editor()->text(), "alpha board");
}

TEST_F(MD5Manager, FocusDigestWithoutMatchFocusesNothing) {
  // kD is not among the entries, so showing the window must not fall back to some other row or
  // open an editor.
  form->FocusDigest(kD);
  Show();
  EXPECT_EQ(form->FocusedRow(), -1);
  EXPECT_EQ(Editor(), nullptr);
}

TEST_F(MD5Manager, MovingTheFocusWithoutTypingChangesNothing) {
  Show();
  // Each click closes one editor and opens the next, once in the digest column too. Closing an
  // editor whose text was not touched must not write it back as a change.
  ClickCell(0, 0);
  ClickCell(1, 1);
  ClickCell(2, 0);
  EXPECT_EQ(form->FocusedRow(), 2);
  EXPECT_NE(Editor(), nullptr);
  EXPECT_FALSE(form->Modified);
  EXPECT_EQ(Listed(entries).size(), 3u);
}

TEST_F(MD5Manager, EditingADescription) {
  Show();
  const int row = RowOf(kC);
  ClickCell(row, 0);
  TypeAndEnter("  Delta board  ");
  // The spaces around the typed text are gone. The row is looked up again because the new
  // description can sort to another place.
  EXPECT_EQ(form->Row(RowOf(kC)).Description, "Delta board");
  EXPECT_EQ(entries.Find(kC)->Description, "Delta board");
  EXPECT_TRUE(form->Modified);
  // Blank and "[none]" texts are ignored. (F2 edits the focused cell again.)
  QTest::keyClick(List(), Qt::Key_F2);
  TypeAndEnter("   ");
  QTest::keyClick(List(), Qt::Key_F2);
  // "[none]" is what an empty cell displays, so typed as text it counts as no description and the
  // old one stays.
  TypeAndEnter("[none]");
  EXPECT_EQ(entries.Find(kC)->Description, "Delta board");
}

TEST_F(MD5Manager, HexPrefixedUpperCaseDigestKeepsItsCase) {
  Show();
  ClickCell(RowOf(kA), 1);
  // The 0x is dropped: 34 characters typed, 32 kept, in the case they were typed in.
  TypeAndEnter("0xAABBCCDDEEFF00112233445566778899");
  const int row = RowOf("AABBCCDDEEFF00112233445566778899");
  ASSERT_GE(row, 0);
  EXPECT_EQ(form->Row(row).Description, "Bravo board");
  EXPECT_EQ(entries.Find(kA), nullptr);
  // Found through the lower-case spelling, though stored in upper case: the lookup ignores case
  // while the entry keeps it. The entry has moved to the new digest with its description, and the
  // old digest is gone.
  const TDictionaryEntry* moved = entries.Find("aabbccddeeff00112233445566778899");
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->Digest, "AABBCCDDEEFF00112233445566778899");
  EXPECT_EQ(moved->Description, "Bravo board");
  EXPECT_TRUE(form->Modified);
}

TEST_F(MD5Manager, DigestOfAnotherRowTakesOverItsEntry) {
  Show();
  ClickCell(RowOf(kA), 1);
  // The edited row wins: kB keeps its digest but loses "alpha board" to "Bravo board", and its
  // former row disappears. Three rows and entries become two.
  TypeAndEnter(QString::fromStdString(kB));
  // One row, one entry per digest: the list still shows the entries.
  EXPECT_EQ(form->RowCount(), 2);
  EXPECT_EQ(Listed(entries).size(), 2u);
  EXPECT_EQ(entries.Find(kB)->Description, "Bravo board");
  EXPECT_EQ(entries.Find(kA), nullptr);
  EXPECT_EQ(form->Row(RowOf(kB)).Description, "Bravo board");
}

TEST_F(MD5Manager, AddedRowLeftEmptyIsDeleted) {
  Show();
  ClickButton(form->btnAdd);
  // The new row exists in the list alone: there are four rows, while the dictionary still has
  // three entries until a digest is filled in.
  ASSERT_EQ(form->RowCount(), 4);
  const int added = form->FocusedRow();
  ASSERT_GE(added, 0);
  EXPECT_TRUE(form->Row(added).Digest.empty());
  ASSERT_NE(Editor(), nullptr);
  EXPECT_EQ(List()->currentIndex().column(), 0);
  // Clicks a row that is surely not the added one: row 1 if the new row stands at 0, else row 0.
  // Leaving the empty row deletes it.
  ClickCell(added == 0 ? 1 : 0, 0);
  EXPECT_EQ(form->RowCount(), 3);
  EXPECT_EQ(Listed(entries).size(), 3u);
}

TEST_F(MD5Manager, HalfFilledRowRefusesTheMoveUntilComplete) {
  Show();
  ClickButton(form->btnAdd);
  TypeAndEnter("Echo board");
  // Searched by its empty digest instead of reusing the earlier row number, since the description
  // just typed may have moved the row in the sort.
  const int half = RowOf("");
  ASSERT_GE(half, 0);
  const int other = half == 0 ? 1 : 0;
  ClickCell(other, 0);
  // The click on the other row is refused: focus and selection both stay on the row with a
  // description but no digest, and the row is neither dropped nor stored.
  EXPECT_EQ(form->FocusedRow(), RowOf(""));
  EXPECT_TRUE(List()->selectionModel()->isRowSelected(RowOf(""), {}));
  EXPECT_EQ(form->RowCount(), 4);
  EXPECT_EQ(Listed(entries).size(), 3u);  // no entry without a digest
  // Same row, other column: allowed; the digest completes the row.
  ClickCell(RowOf(""), 1);
  TypeAndEnter(QString::fromStdString(kD));
  // The digest is what turns the row into an entry, with the description typed earlier. From then
  // on the focus may leave the row.
  EXPECT_EQ(entries.Find(kD)->Description, "Echo board");
  ClickCell(RowOf(kA), 0);
  EXPECT_EQ(form->FocusedRow(), RowOf(kA));
  EXPECT_TRUE(form->Modified);
}

TEST_F(MD5Manager, RemovingTheLastAndTheOnlyRow) {
  Show();
  ClickCell(2, 1);
  // Copied before the removal, because afterwards row 2 no longer exists.
  const std::string last = form->Row(2).Digest;
  ClickButton(form->btnRemove);
  EXPECT_EQ(form->RowCount(), 2);
  EXPECT_EQ(entries.Find(last), nullptr);
  EXPECT_EQ(form->FocusedRow(), 1);  // the new last row
  EXPECT_TRUE(form->Modified);
  // Works without another click, as the removal left the focus on a row. The focus goes 2, 1, 0
  // and ends at -1 with the list empty, which also disables Remove.
  ClickButton(form->btnRemove);
  EXPECT_EQ(form->FocusedRow(), 0);
  ClickButton(form->btnRemove);
  EXPECT_EQ(form->RowCount(), 0);
  EXPECT_EQ(form->FocusedRow(), -1);
  EXPECT_TRUE(entries.Empty());
  EXPECT_FALSE(form->actRemove->isEnabled());
}

TEST_F(MD5Manager, RemovingAMiddleRowFocusesTheNextOne) {
  Show();
  ClickCell(1, 0);
  const std::string removed = form->Row(1).Digest, next = form->Row(2).Digest;
  ClickButton(form->btnRemove);
  EXPECT_EQ(entries.Find(removed), nullptr);
  // Row 2 moves up into the gap, so the digest is compared and not the row number, which stays 1.
  EXPECT_EQ(form->Row(form->FocusedRow()).Digest, next);
}

TEST_F(MD5Manager, OkAfterRemoveSavesTheDictionaryWithoutTheEntry) {
  // The main window's MD5 command, step by step, with a real bios.ini.
  ScopedHome home;
  const std::string file = home.File("bios.ini");
  TBiosDictionary dictionary;
  dictionary.SetEntries(entries);
  dictionary.SaveToFile(file);
  form.reset();

  // The dialog edits this copy; the dictionary itself changes only when the copy is handed back
  // after OK.
  TDictionaryEntries copy = dictionary.Entries();
  TfrmMD5Manager dialog(nullptr);
  dialog.SetEntries(copy);
  dialog.FocusDigest(kA);
  // Must be set up before exec, which does not return until the dialog closes. The callback runs
  // inside it, removes the focused row and clicks OK, which ends exec.
  aldrabm::test::WhenModal([&](QWidget*) {
    EXPECT_EQ(dialog.Row(dialog.FocusedRow()).Digest, kA);
    QTest::mouseClick(dialog.btnRemove, Qt::LeftButton);
    QCoreApplication::processEvents();
    QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
  });
  const int result = dialog.exec();
  ASSERT_TRUE(IsAffirmative(result == QDialog::Accepted ? mrOk : mrCancel));
  ASSERT_TRUE(dialog.Modified);
  dictionary.SetEntries(copy);
  dictionary.Modified = true;
  dictionary.SaveToFile(file);

  // A second dictionary filled from the file alone, so the checks prove what was saved and not
  // what is still in memory. A digest without an entry reads as kUnknownDescription.
  TBiosDictionary reloaded;
  reloaded.LoadFromFile(file);
  EXPECT_EQ(reloaded.Lookup(kA), kUnknownDescription);
  EXPECT_EQ(reloaded.Lookup(kB), "alpha board");
  EXPECT_EQ(reloaded.Lookup(kC), "Charlie board");
}

TEST_F(MD5Manager, EscapeInAnEditorCancelsTheEditNotTheDialog) {
  Show();
  ClickCell(0, 0);
  QLineEdit* editor = Editor();
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "Not kept");
  // Sent to the editor while it is open. The same key must end the edit alone, leaving the window
  // up and the row as it was.
  QTest::keyClick(editor, Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->Row(0).Description, "alpha board");
  EXPECT_FALSE(form->Modified);
}

TEST_F(MD5Manager, SingleClickOnTheFocusedCellStartsEditingAfterAPause) {
  Show();
  ClickCell(0, 0);  // moves the focus: the editor opens at once
  ASSERT_NE(Editor(), nullptr);
  QTest::keyClick(Editor(), Qt::Key_Escape);
  QCoreApplication::processEvents();
  ASSERT_EQ(Editor(), nullptr);
  QElapsedTimer clock;
  clock.start();
  ClickCell(0, 0);  // the focused cell: not at once, but after 250 ms
  EXPECT_EQ(Editor(), nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Editor() != nullptr; }, 3000));
  // A timer of Qt's default kind may fire up to 5 % early (237.5 ms of 250).
  EXPECT_GE(clock.elapsed(), 237);
  EXPECT_EQ(form->FocusedRow(), 0);
  EXPECT_EQ(form->FocusedColumn(), 0);
}

TEST_F(MD5Manager, AtItsSmallestSizeNoButtonsOverlap) {
  Show();
  form->resize(1, 1);  // held at the minimum size
  QCoreApplication::processEvents();
  ASSERT_GE(form->width(), form->minimumWidth());
  ASSERT_GT(form->minimumWidth(), 1);
  // Listed from left to right, because the loop compares each button's right edge with the left
  // edge of the next one: four pairs for five buttons.
  const QPushButton* buttons[] = {form->btnUpdate, form->btnAdd, form->btnRemove, form->btnOK, form->btnCancel};
  for (size_t i = 0; i + 1 < std::size(buttons); ++i)
    EXPECT_LT(buttons[i]->geometry().right(), buttons[i + 1]->geometry().left())
        << buttons[i]->objectName().toStdString() << " / " << buttons[i + 1]->objectName().toStdString();
  EXPECT_LE(form->btnCancel->geometry().right(), form->width());
  EXPECT_GT(List()->height(), 40);
  EXPECT_LT(List()->geometry().bottom(), form->btnOK->geometry().top());
}

TEST_F(MD5Manager, MarkupShowsAsCharacters) {
  // Added after SetEntries but before the window is shown, and it still appears, as the form reads
  // the fixture's own entries.
  entries.Set(kD, "<b>x</b> <img src=none.png>");
  Show();
  const int row = RowOf(kD);
  ASSERT_GE(row, 0);
  EXPECT_EQ(List()->model()->index(row, 0).data().toString(), "<b>x</b> <img src=none.png>");
  // Painted as those characters: far wider than the one letter rich text would leave.
  QImage image(List()->viewport()->size(), QImage::Format_RGB32);
  List()->viewport()->render(&image);
  const QRect cell = List()->visualRect(List()->model()->index(row, 0));
  int rightmostInk = -1;
  // The background colour is taken near the right edge of the cell, beyond the end of the text.
  // The scan then leaves out the cell's border pixels, so a grid line is not mistaken for ink.
  const QRgb background = image.pixel(cell.right() - 2, cell.center().y());
  for (int x = cell.left() + 1; x < cell.right() - 1; ++x)
    for (int y = cell.top() + 1; y < cell.bottom(); ++y)
      if (image.pixel(x, y) != background) rightmostInk = std::max(rightmostInk, x);
  // Compared with the width of the first part of the text and not all of it, which leaves room for
  // small differences in painting but still rules out a lone "x".
  EXPECT_GT(rightmostInk - cell.left(), List()->fontMetrics().horizontalAdvance("<b>x</b> <img") );
}

TEST_F(MD5Manager, FocusedRowIsLightYellowAndEmptyCellsReadNone) {
  Show();
  ClickButton(form->btnAdd);
  const int row = form->FocusedRow();
  EXPECT_EQ(List()->model()->index(row, 1).data().toString(), "[none]");
  // Display and editing differ: the cell shows "[none]", but its editor must start empty, or the
  // placeholder would have to be deleted before typing.
  EXPECT_EQ(List()->model()->index(row, 0).data(Qt::EditRole).toString(), "");
  // The focused cell is column 0; column 1 of the same row shows the row colour.
  QImage image(List()->viewport()->size(), QImage::Format_RGB32);
  List()->viewport()->render(&image);
  const QRect other = List()->visualRect(List()->model()->index(row, 1));
  // Sampled in the corner near the right and top edges, away from the "[none]" text at the left,
  // so the pixel is the row's fill.
  EXPECT_EQ(QColor(image.pixel(other.right() - 3, other.top() + 2)), TfrmMD5Manager::FocusedRowColor());
  const int unfocused = row == 0 ? 1 : 0;
  const QRect plain = List()->visualRect(List()->model()->index(unfocused, 1));
  EXPECT_NE(QColor(image.pixel(plain.right() - 3, plain.top() + 2)), TfrmMD5Manager::FocusedRowColor());
}

// ---------------------------------------------------------------------------
// Internet Update

// Counts the events of one type that reach an object.
class TEventCounter : public QObject {
 public:
  // Keeps a reference to the caller's counter, which must outlive this object. Qt drops the filter
  // by itself when the counter object is destroyed.
  TEventCounter(QObject* target, QEvent::Type type, int& count) : type_(type), count_(count) {
    target->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) ++count_;
    // False lets the event go on to the target, so a counted paint still paints.
    return false;
  }

 private:
  QEvent::Type type_;
  int& count_;
};

// Adds a settings folder of its own, created before SetUp runs, so the update address a test
// writes does not reach the settings of whoever runs it.
class MD5ManagerUpdate : public MD5Manager {
 protected:
  void UseServer(const std::string& url) { WriteSetting("BIOS", "UpdateURL", url); }
  ScopedHome home;
};

TEST_F(MD5ManagerUpdate, AddsOnlyNewDigestsAndKeepsLocalDescriptions) {
  TTestHttpServer server(THttpAnswer::Complete,
                         "Rom = \"Server bravo\",0x" + kA + "\r\n"
                         "[BIOS]\r\n"
                         "Rom = \"<b>Delta</b>\",0x" + kD + "\r\n"
                         "Rom = Four, fields,0x" + kC + "\r\n");
  UseServer(server.Url("/md5/bios.ini"));
  form->DownloadOptions.TimeoutMs = 2000;
  Show();
  QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
  // Success tells how many descriptions came in.
  EXPECT_EQ(messages.Texts(), std::vector<std::string>{"1 BIOS description was added."});
  EXPECT_EQ(messages.Last().kind, mkCustom);
  EXPECT_EQ(Listed(entries), (std::vector<TDictionaryEntry>{{kA, "Bravo board"},
                                                            {kB, "alpha board"},
                                                            {kC, "Charlie board"},
                                                            {kD, "<b>Delta</b>"}}));
  EXPECT_TRUE(form->Modified);
  EXPECT_EQ(form->RowCount(), 4);
  EXPECT_EQ(List()->model()->index(RowOf(kD), 0).data().toString(), "<b>Delta</b>");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].substr(0, 32), "GET /md5/bios.ini HTTP/1.0\r\nHost");
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(MD5ManagerUpdate, UpdateURLIsReadAnewForEachUpdate) {
  TTestHttpServer first(THttpAnswer::Complete, "Rom = \"One\",0x" + kD + "\r\n");
  TTestHttpServer second(THttpAnswer::Complete, "Rom = \"Two\",0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n");
  form->DownloadOptions.TimeoutMs = 2000;
  Show();
  UseServer(first.Url());
  QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
  // Changed while the same window stays open: an address remembered from the first update would
  // send both requests to the first server. One new digest from each makes 3 + 1 + 1 = 5 entries.
  UseServer(second.Url());
  QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
  EXPECT_EQ(first.Requests().size(), 1u);
  EXPECT_EQ(second.Requests().size(), 1u);
  EXPECT_EQ(entries.Count(), 5u);
}

TEST_F(MD5ManagerUpdate, EveryFailureShowsTheErrorBoxWithItsReasonAndChangesNothing) {
  const std::string body = "Rom = \"Delta\",0x" + kD + "\r\n";
  TTestHttpServer noLength(THttpAnswer::NoContentLength, body);
  TTestHttpServer shortBody(THttpAnswer::ShortBody, body);
  TTestHttpServer silent(THttpAnswer::Silent, body);
  TTestHttpServer notFound(THttpAnswer::Raw, "HTTP/1.0 404 Not Found\r\nContent-Length: " +
                                                 std::to_string(body.size()) + "\r\n\r\n" + body);
  const int closed = ClosedPort();
  struct TCase {
    std::string url;
    std::string reason;  // the second paragraph, whole
  };
  const TCase cases[] = {
      {noLength.Url(), "The server's answer did not say how long the file is, so it cannot be checked for completeness."},
      {shortBody.Url(), "The connection ended before the whole file had arrived."},
      {silent.Url(), "The server did not answer within 2 s."},
      {notFound.Url(), "The server answered 404 Not Found."},
      {"http://127.0.0.1:" + std::to_string(closed) + "/md5/bios.ini",
       "No connection to 127.0.0.1:" + std::to_string(closed) + "."},
      {"ftp://127.0.0.1/md5/bios.ini", "The update address is not an http:// or https:// address: ftp://127.0.0.1/md5/bios.ini"}};
  const std::string head = "Could not retrieve BIOS description file from server.\r\n\r\n";
  form->DownloadOptions.TimeoutMs = 1500;  // said as "2 s": whole seconds, rounded up
  Show();
  for (const TCase& c : cases) {
    UseServer(c.url);
    messages.Clear();
    QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
    ASSERT_EQ(messages.Messages().size(), 1u) << c.url;
    const std::string& text = messages.Last().text;
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    // A sentence of the program's own; the transfer library's words stay out.
    EXPECT_EQ(text.substr(std::min(text.size(), head.size())), c.reason) << c.url;
    EXPECT_EQ(messages.Last().kind, mkError);
    EXPECT_EQ(messages.Last().buttons, mbsCancel);
    EXPECT_EQ(entries.Count(), 3u) << c.url;
    EXPECT_EQ(entries.Find(kD), nullptr) << c.url;
    EXPECT_FALSE(form->Modified) << c.url;
    EXPECT_EQ(form->RowCount(), 3) << c.url;
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(form->btnOK->isEnabled());
  }
}

TEST_F(MD5ManagerUpdate, CancelStopsOnlyTheDownloadAndTheWindowRepaints) {
  TTestHttpServer silent(THttpAnswer::Silent);
  UseServer(silent.Url());
  form->DownloadOptions.TimeoutMs = 20000;  // only Cancel ends it within the test
  Show();
  // An edit of this session, which Cancel during the download must not lose.
  form->lvDictionaryNewText(RowOf(kA), 0, QStringLiteral("Edited before the update"));
  ASSERT_TRUE(form->Modified);
  QString progress;
  int paints = 0;
  TEventCounter counter(List()->viewport(), QEvent::Paint, paints);
  // The probe's progress: 0 waits for the request to reach the server, 1 waits for the list to
  // repaint, 2 means Cancel has been clicked.
  int step = 0;
  QElapsedTimer clock;
  // Runs inside the dialog's wait, once the request has gone out.
  QTimer probe;
  probe.setInterval(0);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    // The probe also ticks before the download starts; until the server has seen the request there
    // is nothing to check.
    if (!form->Downloading() || silent.Requests().empty()) return;
    if (step == 0) {
      // Moved on before the checks: a failing ASSERT leaves this lambda, and the next tick must
      // not run them all again.
      step = 1;
      EXPECT_FALSE(form->btnOK->isEnabled());
      EXPECT_TRUE(form->btnCancel->isEnabled());
      EXPECT_FALSE(form->btnUpdate->isEnabled());
      EXPECT_FALSE(form->btnAdd->isEnabled());
      EXPECT_FALSE(form->btnRemove->isEnabled());
      ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
      EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
      // The download says what it does while it runs.
      EXPECT_TRUE(form->lblDownload->isVisible());
      progress = form->lblDownload->text();
      form->accept();  // OK cannot apply a list that is about to change
      EXPECT_TRUE(form->isVisible());
      // Forgets the paints from showing the window. update only queues a paint, so the lambda
      // returns and a later tick looks for it; it can arrive only if the download keeps handling
      // events.
      paints = 0;
      List()->viewport()->update();
      return;
    }
    if (step == 1 && paints > 0) {
      step = 2;
      probe.stop();
      // Timed from just before Cancel. The limit of 10 s below is half the 20 s timeout, so a
      // Cancel that merely waited for the timeout would fail.
      clock.start();
      QTest::mouseClick(form->btnCancel, Qt::LeftButton);
    }
  });
  probe.start();
  // Does not return until the download is over; the probe does its work, the Cancel click
  // included, inside this call.
  QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
  EXPECT_EQ(step, 2) << "the window did not repaint during the download";
  EXPECT_LT(clock.elapsed(), 10000);
  EXPECT_EQ(progress.toStdString().rfind("Downloading BIOS descriptions from 127.0.0.1...", 0), 0u)
      << progress.toStdString();
  // The manager stays open with every entry, the edit included, and takes
  // input again; nothing is reported for a download the user stopped.
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->Downloading());
  EXPECT_FALSE(form->lblDownload->isVisible());
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_EQ(Listed(entries), (std::vector<TDictionaryEntry>{
                                 {kA, "Edited before the update"}, {kB, "alpha board"}, {kC, "Charlie board"}}));
  EXPECT_TRUE(form->Modified);
  EXPECT_EQ(form->RowCount(), 3);
  EXPECT_TRUE(form->btnOK->isEnabled());
  EXPECT_TRUE(form->btnUpdate->isEnabled());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  // Cancel now closes it, as ever.
  QTest::mouseClick(form->btnCancel, Qt::LeftButton);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), QDialog::Rejected);
}

TEST_F(MD5Manager, TheDigestColumnShowsAll32Digits) {
  Show();
  for (int row = 0; row < form->RowCount(); ++row) {
    const QModelIndex cell = List()->model()->index(row, 1);
    const QString digest = cell.data().toString();
    ASSERT_EQ(digest.size(), 32);
    const QRect rect = List()->visualRect(cell);
    // The item delegate's text margins: the focus frame's margin plus one, on each side.
    const int margin = List()->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, List()) + 1;
    const QFontMetrics fm(List()->font());
    // The text must fit between the margins: with a margin of 3, a cell 230 wide leaves 224
    // pixels. Eliding then returns the digest unchanged, where a narrower cell would end it in an
    // ellipsis.
    EXPECT_LE(fm.horizontalAdvance(digest), rect.width() - 2 * margin) << digest.toStdString();
    EXPECT_EQ(fm.elidedText(digest, Qt::ElideRight, rect.width() - 2 * margin), digest);
  }
  // The widest digits too.
  const QFontMetrics fm(List()->font());
  int widest = 0;
  // In a proportional font the digits differ in width and the three sample digests may miss the
  // worst case. If the widest takes 7 pixels, the column must be at least 32 * 7 = 224.
  for (QChar c : QStringLiteral("0123456789abcdef")) widest = std::max(widest, fm.horizontalAdvance(c));
  EXPECT_GE(form->DigestColumnWidth(), 32 * widest);
  EXPECT_EQ(List()->horizontalHeader()->sectionSize(1), form->DigestColumnWidth());
}

// Enter presses the button that has the focus; with the focus in the list no
// button is the default, so Enter there neither downloads nor closes.
TEST_F(MD5ManagerUpdate, EnterPressesOnlyTheFocusedButton) {
  TTestHttpServer server(THttpAnswer::Complete, "Rom = \"Delta\",0x" + kD + "\r\n");
  UseServer(server.Url());
  form->DownloadOptions.TimeoutMs = 2000;
  Show();
  // A default button would take Enter from anywhere in the dialog, the list included, and so start
  // a download or close the window.
  for (QPushButton* b : {form->btnUpdate, form->btnAdd, form->btnRemove, form->btnOK, form->btnCancel})
    EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
  QTest::keyClick(List(), Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(form->isVisible());

  form->btnUpdate->setFocus(Qt::TabFocusReason);
  QTest::keyClick(form->btnUpdate, Qt::Key_Return);
  // Exactly one: the Enter on the list sent nothing, and the one on the focused button started a
  // single download, which is over when the key call returns.
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_TRUE(form->isVisible());
  EXPECT_NE(entries.Find(kD), nullptr);

  form->btnCancel->setFocus(Qt::TabFocusReason);
  QTest::keyClick(form->btnCancel, Qt::Key_Space);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), QDialog::Rejected);
}

// What the transfer itself said of a failure goes to the debug log (when the
// debug switch is on), never into the box.
TEST_F(MD5ManagerUpdate, TheTransfersOwnWordsGoToTheDebugLog) {
  const char* on[] = {"aldrabm", "-debug"};
  ReadDebugSwitch(2, on);
  UseServer("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/md5/bios.ini");
  form->DownloadOptions.TimeoutMs = 2000;
  Show();
  QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
  // Read and copied while the switch is still on. The switch goes off again before the first
  // ASSERT, since a failing one would leave the test and keep debugging on for the tests that
  // follow.
  const std::vector<std::string> log = DebugLog();
  const char* off[] = {"aldrabm"};
  ReadDebugSwitch(1, off);
  ASSERT_EQ(log.size(), 1u);
  const std::string prefix = "Dictionary update failed: ";
  ASSERT_EQ(log[0].rfind(prefix, 0), 0u) << log[0];
  const std::string detail = log[0].substr(prefix.size());
  // Needed for the last check to mean anything: an empty detail would be found at position 0 of
  // any text.
  EXPECT_FALSE(detail.empty());
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Last().text.find(detail), std::string::npos) << messages.Last().text;
}

// Stopping a download, by any of the ways Cancel is given, is only that stop:
// the dialog stays with every edit, those of an earlier update included, and
// the focus goes back where it was before the download, never left on Cancel
// for Return to press. Return then does what the focused button does, and
// OK applies the whole list.
TEST_F(MD5ManagerUpdate, AStoppedDownloadKeepsEveryEditAndReturnNeverMeansCancel) {
  struct TStopCase {
    const char* name;
    std::function<void(TfrmMD5Manager&)> stop;
  };
  const TStopCase stops[] = {
      {"the Cancel button", [](TfrmMD5Manager& f) { QTest::mouseClick(f.btnCancel, Qt::LeftButton); }},
      {"Escape",
       [](TfrmMD5Manager& f) {
         QWidget* target = f.focusWidget() ? f.focusWidget() : &f;
         QTest::keyClick(target, Qt::Key_Escape);
       }},
      {"the close box", [](TfrmMD5Manager& f) { f.close(); }},
  };
  for (const TStopCase& s : stops) {
    SCOPED_TRACE(s.name);
    entries.Clear();
    entries.Set(kA, "Bravo board");
    entries.Set(kB, "alpha board");
    form = std::make_unique<TfrmMD5Manager>(nullptr);
    form->SetEntries(entries);
    form->DownloadOptions.TimeoutMs = 20000;  // only the stop ends the silent one within the test
    messages.Clear();
    Show();
    // An earlier update that went well, and an edit of this session.
    TTestHttpServer first(THttpAnswer::Complete, "Rom = \"Charlie\",0x" + kC + "\r\n");
    UseServer(first.Url());
    QTest::mouseClick(form->btnUpdate, Qt::LeftButton);
    ASSERT_NE(entries.Find(kC), nullptr);
    form->lvDictionaryNewText(RowOf(kA), 0, QStringLiteral("Edited"));
    const std::vector<TDictionaryEntry> edited = {{kA, "Edited"}, {kB, "alpha board"}, {kC, "Charlie"}};
    ASSERT_EQ(Listed(entries), edited);

    // The user tabs to Update and starts it by keyboard; the stop comes once
    // the request is out.
    TTestHttpServer silent(THttpAnswer::Silent);
    UseServer(silent.Url());
    form->btnUpdate->setFocus(Qt::TabFocusReason);
    bool stopped = false;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      if (stopped || !form->Downloading() || silent.Requests().empty()) return;
      stopped = true;
      probe.stop();
      s.stop(*form);
    });
    probe.start();
    QTest::keyClick(form->btnUpdate, Qt::Key_Space);
    ASSERT_TRUE(stopped);
    ASSERT_FALSE(form->Downloading());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(Listed(entries), edited);
    EXPECT_TRUE(form->Modified);
    EXPECT_EQ(form->focusWidget(), form->btnUpdate);
    EXPECT_FALSE(form->btnCancel->isDefault());

    // Return presses the focused button, Update, which runs again here.
    TTestHttpServer second(THttpAnswer::Complete, "Rom = \"Delta\",0x" + kD + "\r\n");
    UseServer(second.Url());
    QTest::keyClick(form->focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(form->isVisible()) << "Return closed the dialog";
    EXPECT_EQ(second.Requests().size(), 1u);
    ASSERT_NE(entries.Find(kD), nullptr);
    // Tab to OK, Return: the list with every edit is what the caller gets.
    QTest::keyClick(form->focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(form->focusWidget(), form->btnOK);
    QTest::keyClick(form->focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(Listed(entries), (std::vector<TDictionaryEntry>{
                                   {kA, "Edited"}, {kB, "alpha board"}, {kC, "Charlie"}, {kD, "Delta"}}));
    EXPECT_TRUE(form->Modified);
  }
}
