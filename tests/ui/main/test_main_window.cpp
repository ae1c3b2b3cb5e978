// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: start, layout, port and model boxes, enabling rules, the
// window as observer, the error display and closing.
#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QGroupBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QDir>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include "base/uAbort.h"
#include "image/uSettings.h"
#include "sim/uVirtualBoard.h"
#include "tests/ui/main/main_test_util.h"
#include "ui/dialogs/uAppGuard.h"
#include "tests/support/text.h"

namespace aldrabm::testing {
namespace {

using aldrabm::test::Contains;

// ---------------------------------------------------------------- start

TEST_F(MainWindowTest, FreshStartInAnEmptyFolder) {
  // Open() shows the window here, which the checks on visibility, focus and drawn node rectangles
  // need. Tests that look at state alone use Open(false).
  TfrmMain& w = Open();

  EXPECT_EQ(w.ddCorvanePortAddress->currentText(), QStringLiteral("378"));
  EXPECT_EQ(w.ddCorvaneType->currentIndex(), 0);
  EXPECT_EQ(w.ddCorvaneType->currentText(), QStringLiteral("Auto"));
  EXPECT_EQ(w.lblStatus->text(), QString());
  EXPECT_FALSE(w.imgPro->isVisible());
  EXPECT_EQ(w.FCopySource, nullptr);

  // A new image of eight empty banks (no board known yet: 2 MB).
  ASSERT_EQ(w.FImage->BankCount(), 8);
  EXPECT_FALSE(w.FImage->Modified);
  ASSERT_EQ(w.lvBanksModel->rowCount(), 8);
  const int slot = w.lvBanks->viewport()->height() / 8;
  // The viewport is as high as the list itself, 282 pixels, so no header or frame takes a share.
  // Integer division gives 35 pixels a bank, 8 * 35 = 280, and 2 pixels stay unused at the bottom.
  EXPECT_EQ(slot, 282 / 8);
  for (int k = 0; k < 8; ++k) {
    const QModelIndex node = w.lvBanksModel->index(k, 0);
    EXPECT_EQ(node.data(Qt::DisplayRole).toString(), QStringLiteral("<Unknown>")) << k;
    // The index counts banks from 0, the text from 1. The size is the empty bank's own: 8 banks of
    // 256 KB make up the 2 MB image.
    EXPECT_EQ(node.data(TBankListModel::StaticTextRole).toString(),
              QStringLiteral("\r\nSize: 256 KB        Bank: %1").arg(k + 1))
        << k;
    EXPECT_EQ(w.lvBanks->visualRect(node).height(), slot) << k;
    // Addresses are compared, not contents: eight empty banks look alike, so a node mapped to the
    // wrong one would pass a comparison by value.
    EXPECT_EQ(w.BankOfNode(node), &w.FImage->GetBank(k));
  }
  EXPECT_EQ(w.SelectedCount(), 0);

  // The detector: Aldra Pro probed first, automatic model, no driver yet; the
  // drivers keep their own port until the box is used.
  EXPECT_EQ(w.FDetector->ProbeOrder(), 2);
  EXPECT_EQ(w.FDetector->BoardModel(), 0);
  EXPECT_EQ(w.FDetector->CurrentFlasher(), nullptr);
  // The digits in the port box are hexadecimal without a prefix, so "378" stands for 0x378, which
  // is 888 in decimal.
  EXPECT_EQ(w.FDetector->AldraPro().PortAddress(), 0x378);

  // Only the update address was written.
  const std::string ini = Settings();
  EXPECT_TRUE(Contains(ini, "[BIOS]")) << ini;
  EXPECT_EQ(ReadSetting("BIOS", "UpdateURL", ""), kDefaultUpdateURL);
  // The search runs over the whole text of the settings file, so a Port key in the wrong section
  // would be caught as well.
  EXPECT_FALSE(Contains(ini, "Port")) << ini;
  EXPECT_FALSE(Contains(ini, "FlashType")) << ini;
  EXPECT_FALSE(FileExists(home_.File("bios.ini")));
  // Neither the absent dictionary file nor the fresh settings may put up a message at start.
  EXPECT_TRUE(messages_.Messages().empty());

  // The port box holds the focus.
  EXPECT_TRUE(w.ddCorvanePortAddress->hasFocus());
}

TEST_F(MainWindowTest, NodeHeightsAreRightBeforeTheWindowIsShown) {
  TfrmMain& w = Open(false);
  ASSERT_EQ(w.lvBanksModel->rowCount(), 8);
  // The height is asked of the model, because a view that has not been shown need not have laid
  // out its nodes. The result must equal the one the shown window gives, 35 pixels.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(w.lvBanksModel->NodeHeight(k), 282 / 8) << k;
}

TEST_F(MainWindowTest, StoredUpdateAddressIsKept) {
  WriteSettings("[BIOS]\nUpdateURL=http://example.test/md5/bios.ini\n");
  Open(false);
  // The default address is written at start when none is stored. This is the other branch: a value
  // already in the file must come through the start unchanged.
  EXPECT_EQ(ReadSetting("BIOS", "UpdateURL", ""), "http://example.test/md5/bios.ini");
}

TEST_F(MainWindowTest, DictionaryIsLoadedAtStart) {
  // One dictionary line holds a quoted description, a comma and the 32 hexadecimal digits of an
  // MD5 sum with 0x in front, ended by CR LF. The lookup below takes the same digits without the
  // prefix.
  AtomicWriteFile(home_.File("bios.ini"), "Rom = \"Known\",0x0123456789abcdef0123456789abcdef\r\n");
  TfrmMain& w = Open(false);
  EXPECT_EQ(w.FDictionary->Lookup("0123456789abcdef0123456789abcdef"), "Known");
  EXPECT_EQ(w.DictionaryFileName(), home_.File("bios.ini"));
}

// One line that is no text costs its own name only, and is said once, at
// start, as a warning that names it.
TEST_F(MainWindowTest, DictionaryLineThatIsNoTextIsLeftOutWithAWarningAtStart) {
  AtomicWriteFile(home_.File("bios.ini"), "Rom = \"Known\",0x0123456789abcdef0123456789abcdef\r\n" +
                                              std::string("Rom = \"Caf\0\",0x", 15) +
                                              "fedcba9876543210fedcba9876543210\r\n"
                                              "Rom = \"Later\",0x00112233445566778899aabbccddeeff\r\n");
  TfrmMain& w = Open(false);
  EXPECT_EQ(w.FDictionary->Lookup("0123456789abcdef0123456789abcdef"), "Known");
  EXPECT_EQ(w.FDictionary->Lookup("00112233445566778899aabbccddeeff"), "Later");
  EXPECT_EQ(w.FDictionary->Lookup("fedcba9876543210fedcba9876543210"), "<Unknown>");
  EXPECT_FALSE(w.FDictionary->Modified);
  ASSERT_EQ(messages_.Messages().size(), 1u);
  EXPECT_EQ(messages_.Last().kind, mkWarning);
  EXPECT_EQ(messages_.Last().buttons, mbsOK);
  EXPECT_EQ(messages_.Last().text.rfind("The dictionary \"" + home_.File("bios.ini") +
                                            "\" cannot be read whole: line 2 holding a NUL",
                                        0),
            0u)
      << messages_.Last().text;
  EXPECT_TRUE(Contains(messages_.Last().text, "Line 2: Rom = \"Caf\\x00\",0x")) << messages_.Last().text;
}

TEST_F(MainWindowTest, WindowAndControlsAtTheirPlaces) {
  TfrmMain& w = Open();
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Orvik BIOS Manager v0.1 - Beta"));
  EXPECT_EQ(w.size(), QSize(484, 298));
  EXPECT_EQ(w.minimumSize(), w.maximumSize());
  EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);

  struct TPlace {
    const char* name;
    QRect rect;
    const char* parent;
  };
  const TPlace places[] = {
      {"gbImage", {4, 4, 242, 52}, "frmMain"},
      {"btnImageNew", {6, 13, 33, 33}, "gbImage"},
      {"btnImageOpen", {39, 13, 33, 33}, "gbImage"},
      {"btnImageSave", {72, 13, 33, 33}, "gbImage"},
      {"SpeedButton1", {105, 13, 33, 33}, "gbImage"},
      {"Label2", {177, 12, 43, 11}, "gbImage"},
      {"ddCorvanePortAddress", {176, 25, 57, 19}, "gbImage"},
      {"gbCorvane", {4, 60, 242, 52}, "frmMain"},
      {"btnCorvaneRead", {6, 13, 33, 33}, "gbCorvane"},
      {"btnCorvaneFlash", {39, 13, 33, 33}, "gbCorvane"},
      {"btnCorvaneErase", {72, 13, 33, 33}, "gbCorvane"},
      {"btnCorvaneVerify", {105, 13, 33, 33}, "gbCorvane"},
      {"btnCorvaneInfo", {138, 13, 33, 33}, "gbCorvane"},
      {"Label1", {177, 12, 53, 11}, "gbCorvane"},
      {"ddCorvaneType", {172, 25, 68, 19}, "gbCorvane"},
      {"gbBank", {4, 116, 242, 52}, "frmMain"},
      {"btnBankOpen", {6, 13, 33, 33}, "gbBank"},
      {"btnBankSave", {39, 13, 33, 33}, "gbBank"},
      {"btnBankClear", {72, 13, 33, 33}, "gbBank"},
      {"btnBankCopy", {105, 13, 33, 33}, "gbBank"},
      {"btnBankPaste", {138, 13, 33, 33}, "gbBank"},
      {"btnBankFlash", {171, 13, 33, 33}, "gbBank"},
      {"btnBankVerify", {204, 13, 33, 33}, "gbBank"},
      {"imgPro", {15, 184, 102, 73}, "frmMain"},
      {"lblStatus", {6, 280, 245, 13}, "frmMain"},
      {"lvBanks", {256, 8, 222, 282}, "frmMain"},
  };
  for (const TPlace& p : places) {
    auto* c = w.findChild<QWidget*>(QString::fromLatin1(p.name));
    ASSERT_NE(c, nullptr) << p.name;
    EXPECT_EQ(c->geometry(), p.rect) << p.name;
    EXPECT_EQ(c->parentWidget()->objectName(), QString::fromLatin1(p.parent)) << p.name;
  }
  EXPECT_EQ(w.gbImage->title(), QStringLiteral(" Image Options "));
  EXPECT_EQ(w.gbCorvane->title(), QStringLiteral(" Aldra Options "));
  EXPECT_EQ(w.gbBank->title(), QStringLiteral(" Selected Bank Options "));
  EXPECT_EQ(w.Label2->text(), QStringLiteral("LPT Port"));
  EXPECT_EQ(w.Label1->text(), QStringLiteral("Flash Type"));

  QStringList ports, models;
  for (int i = 0; i < w.ddCorvanePortAddress->count(); ++i) ports << w.ddCorvanePortAddress->itemText(i);
  for (int i = 0; i < w.ddCorvaneType->count(); ++i) models << w.ddCorvaneType->itemText(i);
  EXPECT_EQ(ports, (QStringList{"378", "278", "3BC"}));
  EXPECT_EQ(models, (QStringList{"Auto", "Orvik Pro", "Aldra Pro", "Aldra Lite"}));
  EXPECT_TRUE(w.ddCorvanePortAddress->isEditable());
  EXPECT_EQ(w.ddCorvanePortAddress->lineEdit()->maxLength(), 4);
  EXPECT_FALSE(w.ddCorvaneType->isEditable());
  EXPECT_EQ(w.tmrAutoDetect->interval(), 500);
  // The focus order is in test_keyboard.cpp.
}

TEST_F(MainWindowTest, ActionsInListOrderWithCategoriesAndCaptions) {
  TfrmMain& w = Open(false);
  struct TAct {
    const char* name;
    const char* category;
    const char* caption;
  };
  const TAct expected[] = {
      {"actImageNew", "Image", "New"},         {"actImageOpen", "Image", "Open"},
      {"actImageSave", "Image", "Save"},       {"actBankOpen", "Bank", "Open"},
      {"actBankSave", "Bank", "Save"},         {"actCorvaneRead", "Corvane", "Read"},
      {"actBankCopy", "Bank", "Copy"},         {"actBankPaste", "Bank", "Paste"},
      {"actBankClear", "Bank", "Clear"},       {"actCorvaneFlash", "Corvane", "Flash"},
      {"actCorvaneErase", "Corvane", "Erase"}, {"actCorvaneVerify", "Corvane", "Verify"},
      {"actCorvaneInfo", "Corvane", "Info"},   {"actBankFlash", "Bank", "Flash"},
      {"actBankVerify", "Bank", "Verify"},     {"actMD5", "Image", "MD5"},
      {"actBankRename", "Bank", "Rename"},     {"actBankSelectAll", "Bank", "Select All"},
  };
  ASSERT_EQ(w.ActionList1.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(w.ActionList1[i]->objectName(), QString::fromLatin1(expected[i].name)) << i;
    EXPECT_EQ(TfrmMain::ActionCategory(w.ActionList1[i]), QString::fromLatin1(expected[i].category)) << i;
    EXPECT_EQ(w.ActionList1[i]->text(), QString::fromLatin1(expected[i].caption)) << i;
  }
  // A key for every command; what each does is in test_keyboard.cpp.
  const std::pair<QAction*, QKeySequence> keys[] = {
      {w.actImageNew, QKeySequence::New},
      {w.actImageOpen, QKeySequence::Open},
      {w.actImageSave, QKeySequence::Save},
      {w.actMD5, QKeySequence(Qt::CTRL | Qt::Key_M)},
      {w.actCorvaneRead, QKeySequence(Qt::Key_F5)},
      {w.actCorvaneFlash, QKeySequence(Qt::Key_F6)},
      {w.actCorvaneErase, QKeySequence(Qt::Key_F7)},
      {w.actCorvaneVerify, QKeySequence(Qt::Key_F8)},
      {w.actCorvaneInfo, QKeySequence(Qt::Key_F9)},
      {w.actBankOpen, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
      {w.actBankSave, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
      {w.actBankClear, QKeySequence(Qt::Key_Delete)},
      {w.actBankCopy, QKeySequence::Copy},
      {w.actBankPaste, QKeySequence::Paste},
      {w.actBankFlash, QKeySequence(Qt::SHIFT | Qt::Key_F6)},
      {w.actBankVerify, QKeySequence(Qt::SHIFT | Qt::Key_F8)},
      {w.actBankSelectAll, QKeySequence::SelectAll},
      {w.actBankRename, QKeySequence(Qt::Key_F2)}};
  for (QAction* action : w.ActionList1) {
    QKeySequence expectedKeys;
    for (const auto& [a, k] : keys)
      if (a == action) expectedKeys = k;
    EXPECT_EQ(action->shortcut(), expectedKeys) << action->objectName().toStdString();
  }

  // The buttons take caption and state from their actions.
  const std::pair<TPictureButton*, QAction*> bound[] = {
      {w.btnImageNew, w.actImageNew},         {w.btnImageOpen, w.actImageOpen},
      {w.btnImageSave, w.actImageSave},       {w.SpeedButton1, w.actMD5},
      {w.btnCorvaneRead, w.actCorvaneRead},   {w.btnCorvaneFlash, w.actCorvaneFlash},
      {w.btnCorvaneErase, w.actCorvaneErase}, {w.btnCorvaneVerify, w.actCorvaneVerify},
      {w.btnCorvaneInfo, w.actCorvaneInfo},   {w.btnBankOpen, w.actBankOpen},
      {w.btnBankSave, w.actBankSave},         {w.btnBankClear, w.actBankClear},
      {w.btnBankCopy, w.actBankCopy},         {w.btnBankPaste, w.actBankPaste},
      {w.btnBankFlash, w.actBankFlash},       {w.btnBankVerify, w.actBankVerify},
  };
  for (auto [button, action] : bound) {
    EXPECT_EQ(button->Action(), action) << button->objectName().toStdString();
    EXPECT_EQ(button->text(), action->text()) << button->objectName().toStdString();
    EXPECT_EQ(button->isEnabled(), action->isEnabled()) << button->objectName().toStdString();
  }

  // The pop-up menu in its order, separators included, without pictures;
  // the views of the bank's bytes come after the described items.
  QStringList items;
  for (QAction* a : w.popBank->actions()) {
    items << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
    if (!a->isSeparator()) {
      EXPECT_FALSE(a->isIconVisibleInMenu());
    }
  }
  EXPECT_EQ(items, (QStringList{"actBankOpen", "actBankSave", "actBankClear", "-", "actBankCopy", "actBankPaste",
                                "actBankSelectAll", "-", "actBankFlash", "actBankVerify", "-", "actBankRename", "-",
                                "actBankView", "actBankContents", "actBankCompareBoard", "actBankCompareFile"}));
}

// ---------------------------------------------------------------- port box

// The stored port reaches the drivers before the first detection, read by
// the rule the command line reads it by; a setting that is no port gives 378
// and the status line names it until the user applies a port.
TEST_F(MainWindowTest, StoredPortReachesTheDriversBeforeTheFirstDetection) {
  struct TCase {
    const char* stored;  // nullptr: no Port setting
    const char* box;
    int32_t port;
    const char* named;  // the text the status line names, nullptr: no word
  };
  const TCase cases[] = {
      {nullptr, "378", 0x378, nullptr},     {"278", "278", 0x278, nullptr},     {"0x278", "278", 0x278, nullptr},
      {"0X3bc", "3bc", 0x3BC, nullptr},     {"$3BC", "3BC", 0x3BC, nullptr},    {"LPT1", "378", 0x378, "\"LPT1\""},
      {"0x", "378", 0x378, "\"0x\""},       {"12345", "378", 0x378, "\"12345\""}, {"0", "378", 0x378, "\"0\""},
      {"-278", "378", 0x378, "\"-278\""},
  };
  for (const TCase& c : cases) {
    // A null entry writes an empty settings file, which tests the absent setting. The other rows
    // write one Port line in the [System] section.
    WriteSettings(c.stored ? std::string("[System]\nPort=") + c.stored + "\n" : std::string());
    TfrmMain& w = Open(false);
    // The detection timer is stopped before anything is read. A detection running now would write
    // its own text into the status line, and the start's word could not be checked alone.
    w.SuspendAutoDetect();
    // The box shows the digits without the prefix but in the case they were stored in: "0X3bc"
    // becomes "3bc" and "$3BC" becomes "3BC". Refused text is replaced by "378".
    EXPECT_EQ(w.ddCorvanePortAddress->currentText().toStdString(), c.box) << c.stored;
    // All three drivers must hold the port, since each keeps its own and the detection can end
    // with any of them.
    for (TAldraFlasher* f : std::initializer_list<TAldraFlasher*>{&w.FDetector->AldraPro(), &w.FDetector->OrvikPro(),
                                                                  &w.FDetector->AldraLite()})
      EXPECT_EQ(f->PortAddress(), c.port) << c.stored;
    const std::string status = w.lblStatus->text().toStdString();
    if (c.named) {
      EXPECT_NE(status.find(c.named), std::string::npos) << status;
      EXPECT_NE(status.find("using 378"), std::string::npos) << status;
      // The word stays in front of the detection's text.
      RunGuarded([&] { w.tmrAutoDetectTimer(); });
      // The timer is stopped again after its handler has run, so that the text is compared before
      // another detection can change it.
      w.SuspendAutoDetect();
      // rfind with position 0 tries the match at the very start and nowhere else. The result 0
      // therefore means that the new text begins with the former one, whatever the detection added
      // behind it.
      EXPECT_EQ(w.lblStatus->text().toStdString().rfind(status, 0), 0u) << w.lblStatus->text().toStdString();
      // Applying a port ends it.
      w.ddCorvanePortAddressExit();
      // The exit handler has just applied the "378" shown in the box, so the port is now the
      // user's choice. The next detection must write its text without the refused setting.
      RunGuarded([&] { w.tmrAutoDetectTimer(); });
      w.SuspendAutoDetect();
      EXPECT_EQ(w.lblStatus->text().toStdString().find(c.named), std::string::npos);
    } else {
      EXPECT_EQ(status, "") << c.stored;
    }
    // The window is destroyed before the next row rewrites the settings file, so each row is read
    // by a window of its own.
    window_.reset();
  }
}

TEST_F(MainWindowTest, PortBoxKeyFilterAndEnter) {
  TfrmMain& w = Open();
  QComboBox* box = w.ddCorvanePortAddress;
  ASSERT_TRUE(box->hasFocus());

  // Characters that are not hexadecimal digits never reach the box.
  for (const char* key : {"g", " ", "-", "x", "G", "$"}) {
    // "x" and "$" are refused although a stored Port may begin with 0x or $. Prefixes are accepted
    // from the settings file, while the keyboard can enter bare digits alone.
    QTest::keyClicks(box, QString::fromLatin1(key));
    EXPECT_EQ(box->currentText(), QStringLiteral("378")) << key;
  }
  // A refused key must not apply the port either: nothing is stored and the driver keeps its
  // address.
  EXPECT_FALSE(Contains(Settings(), "Port"));
  EXPECT_EQ(w.FDetector->AldraPro().PortAddress(), 0x378);

  // "3bc" and Enter: stored as typed, the drivers get 0x3BC.
  box->clearEditText();
  // Typing changes the text alone. Storing waits for Enter or for the box to lose the focus,
  // otherwise the half-typed "3" and "3b" would reach the drivers as ports.
  QTest::keyClicks(box, QStringLiteral("3bc"));
  EXPECT_EQ(box->currentText(), QStringLiteral("3bc"));
  EXPECT_FALSE(Contains(Settings(), "Port"));
  QTest::keyClick(box, Qt::Key_Return);
  // The setting keeps the lower case as typed, while the number is read without regard to case:
  // "3bc" gives 0x3BC, which is 956.
  EXPECT_EQ(ReadSetting("System", "Port", ""), "3bc");
  EXPECT_EQ(w.FDetector->AldraPro().PortAddress(), 0x3BC);
  EXPECT_EQ(w.FDetector->AldraLite().PortAddress(), 0x3BC);
  EXPECT_EQ(box->count(), 3);  // Enter adds no item

  // Backspace passes the filter.
  QTest::keyClick(box, Qt::Key_Backspace);
  // Backspace is no hexadecimal digit, so a filter that let nothing but digits through would make
  // the text impossible to correct.
  EXPECT_EQ(box->currentText(), QStringLiteral("3b"));
  EXPECT_TRUE(messages_.Messages().empty());
}

TEST_F(MainWindowTest, PortBoxKeepsTheTypedTextOnTabAndOnLeaving) {
  TfrmMain& w = Open();
  QComboBox* box = w.ddCorvanePortAddress;
  ASSERT_TRUE(box->hasFocus());
  // "2" then Tab: no completion to "278".
  box->clearEditText();
  // "2" is the beginning of the item "278", and an editable Qt combo box completes such text by
  // default. Left on, that would turn a typed 2 into port 278.
  QTest::keyClicks(box, QStringLiteral("2"));
  EXPECT_EQ(box->currentText(), QStringLiteral("2"));
  QTest::keyClick(&w, Qt::Key_Tab);
  EXPECT_FALSE(box->hasFocus());
  EXPECT_EQ(box->currentText(), QStringLiteral("2"));
  EXPECT_EQ(ReadSetting("System", "Port", ""), "2");
  // A number outside the list is taken as it stands: "2" is applied as port 0x2 and not replaced
  // by the default.
  EXPECT_EQ(w.FDetector->AldraPro().PortAddress(), 0x2);

  // "3bc", then the focus leaves: not made into the item "3BC".
  box->setFocus(Qt::TabFocusReason);
  box->clearEditText();
  QTest::keyClicks(box, QStringLiteral("3bc"));
  // When an editable Qt combo box loses the focus it looks for an item equal to its text, by
  // default without regard to case. "3bc" would match "3BC", so this is the step where the typed
  // text could be lost.
  w.lvBanks->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(box->currentText(), QStringLiteral("3bc"));
  EXPECT_EQ(ReadSetting("System", "Port", ""), "3bc");
  EXPECT_EQ(w.FDetector->AldraPro().PortAddress(), 0x3BC);
}

// ---------------------------------------------------------------- layout and contrast

// A group box's title as its style lays it out, and the row of its frame's
// top line as the style paints it (the box drawn alone, without its
// controls: the first row that is mostly not background).
struct TGroupBoxLook : QGroupBox {
  static QRect Title(QGroupBox* box) {
    // initStyleOption is protected: reached through a pointer to member of
    // QGroupBox, which needs no cast of a box that is no TGroupBoxLook.
    QStyleOptionGroupBox option;
    // The pointer has the type of a QGroupBox member because the function is declared there. If
    // TGroupBoxLook declared its own initStyleOption, the type would change and the call on a
    // plain QGroupBox would no longer compile.
    const auto init = &TGroupBoxLook::initStyleOption;
    (box->*init)(&option);
    // The rectangle is in the box's own coordinates, the same system as the geometry of its direct
    // children, so the two can be compared without conversion.
    return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
  }
  static int FrameTop(QGroupBox* box) {
    QImage image(box->size(), QImage::Format_RGB32);
    const QColor ground = box->palette().color(QPalette::Window);
    // A new QImage holds undefined pixels. Filling it with the window colour makes every pixel the
    // style leaves alone count as background.
    image.fill(ground);
    // DrawChildren is left out of the flags. Otherwise a row of buttons could count as ink and be
    // taken for the frame.
    box->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    for (int y = 0; y < image.height(); ++y) {
      int ink = 0;
      for (int x = 0; x < image.width(); ++x)
        if (QColor(image.pixel(x, y)) != ground) ++ink;
      // The line must cover more than half the width, which is more than 121 of 242 pixels here.
      // The two side edges of a frame add a few pixels to a row and stay far below that.
      if (ink > image.width() / 2) return y;
    }
    // No row qualified, for example because the style draws no frame line. The caller's ASSERT_GE
    // turns the -1 into a failure before it is used as a row.
    return -1;
  }
};

TEST_F(MainWindowTest, GroupBoxTitlesAndFramesCrossNoControl) {
  TfrmMain& w = Open();
  for (QGroupBox* box : {w.gbImage, w.gbCorvane, w.gbBank}) {
    const QRect title = TGroupBoxLook::Title(box);
    const int frameTop = TGroupBoxLook::FrameTop(box);
    const std::string name = box->objectName().toStdString();
    ASSERT_GE(frameTop, 0) << name;
    EXPECT_TRUE(box->rect().contains(title)) << name;
    // The title reads whole.
    EXPECT_GE(title.width(), box->fontMetrics().horizontalAdvance(box->title())) << name;
    // Deeper descendants, such as the line edit inside the port box, are left out because their
    // geometry is relative to another widget.
    for (QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      const QRect g = child->geometry();
      const std::string what = name + "/" + child->objectName().toStdString();
      EXPECT_FALSE(g.intersects(title)) << what;
      EXPECT_GT(g.top(), frameTop) << what << ": the frame's top line at row " << frameTop << " crosses it";
      // QRect::bottom() is the last row inside the rectangle. In a box 52 pixels high a control
      // may reach row 50, which leaves row 51 to the frame. A button at 13 with height 33 ends at
      // row 45.
      EXPECT_LE(g.bottom(), box->height() - 2) << what;
    }
  }
}

TEST_F(MainWindowTest, ModelListShowsEveryModelWhole) {
  TfrmMain& w = Open();
  QComboBox* list = w.ddCorvaneType;
  // The drop-down list can have a font other than the closed box, so its texts are measured with
  // the view's own.
  const QFontMetrics metrics(list->view()->font());
  for (int i = 0; i < list->count(); ++i) {
    const int needed = metrics.horizontalAdvance(list->itemText(i));
    // The closed box is 68 pixels wide, so the list needs a minimum width of its own to hold
    // longer names.
    EXPECT_GE(list->view()->minimumWidth(), needed) << list->itemText(i).toStdString();
  }
  EXPECT_GE(list->view()->minimumWidth(), metrics.horizontalAdvance(QStringLiteral("Aldra Lite")) + 8);
  // The closed box too.
  QStyleOptionComboBox option;
  // initFrom fills in the general state, such as rectangle, palette and direction, but nothing
  // particular to combo boxes. The two fields set below are what the style uses to place the text
  // field beside the arrow.
  option.initFrom(list);
  option.editable = false;
  option.subControls = QStyle::SC_All;
  const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
  const QFontMetrics boxMetrics(list->font());
  for (int i = 0; i < list->count(); ++i)
    EXPECT_GE(field.width(), boxMetrics.horizontalAdvance(list->itemText(i))) << list->itemText(i).toStdString();
}

TEST_F(MainWindowTest, SelectedBankTextReadsOnEveryBankColour) {
  TfrmMain& w = Open();
  const QPalette palette = w.lvBanks->palette();
  // Six size classes, each selected and not selected, give twelve pairs of text and background.
  // Both colours come from the same palette, as they would in the list.
  for (TBankSizeClass cls : {bsEmpty, bs256K, bs512K, bs1M, bs2M, bs4M}) {
    for (bool selected : {false, true}) {
      const QColor back = NodeBackground(cls, selected, palette);
      EXPECT_GE(ContrastRatio(NodeTextColour(cls, selected, palette), back), 4.5)
          << "class " << cls << (selected ? " selected" : "");
    }
  }
  // The measure itself: black on white is 21:1, a colour on itself 1:1.
  EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
  // The two ends of the scale check the function itself. Without them, a ContrastRatio that
  // returned large values throughout would let the loop above pass.
  EXPECT_NEAR(ContrastRatio(QColor(0xFB, 0xF9, 0xCE), QColor(0xFB, 0xF9, 0xCE)), 1.0, 1e-9);
}

TEST_F(MainWindowTest, PickingAnItemAppliesIt) {
  TfrmMain& w = Open();
  w.ddCorvanePortAddress->setCurrentIndex(1);
  // setCurrentIndex called from code does not emit activated, which Qt keeps for a choice by the
  // user. The signal is therefore emitted by hand to stand for the pick.
  emit w.ddCorvanePortAddress->activated(1);
  EXPECT_EQ(ReadSetting("System", "Port", ""), "278");
  EXPECT_EQ(w.FDetector->AldraPro().PortAddress(), 0x278);
}

TEST_F(MainWindowTest, PortTextThatIsNoNumberGivesTheDefaultButIsStoredAsItStands) {
  TfrmMain& w = Open();
  struct TCase {
    const char* text;
    int32_t port;
  };
  // "27 8" must be refused as a whole and not read as 27 up to the space. "FFFF", 65535, is the
  // largest number the box has room for.
  const TCase cases[] = {{"", 0x378}, {"278", 0x278}, {"3BC", 0x3BC}, {"3bc", 0x3BC},
                         {"zz", 0x378}, {"27 8", 0x378}, {"1", 0x1}, {"FFFF", 0xFFFF}};
  for (const TCase& c : cases) {
    // setEditText bypasses the key filter, which is how text such as "zz" can reach the exit
    // handler at all.
    w.ddCorvanePortAddress->setEditText(QString::fromLatin1(c.text));
    w.ddCorvanePortAddressExit();
    EXPECT_EQ(w.FDetector->AldraPro().PortAddress(), c.port) << c.text;
    // The raw text is stored even where the drivers got the default. The fallback "?" tells an
    // empty stored value, as in the first row, from a setting that was not written.
    EXPECT_EQ(ReadSetting("System", "Port", "?"), c.text) << c.text;
  }
  EXPECT_EQ(PortAddressOfText("0x278"), 0x278);  // the Port setting's rule
  EXPECT_EQ(PortAddressOfText("-378"), 0x378);
  EXPECT_EQ(PortAddressOfText("123456789"), 0x378);  // more than 32 bits
}

// ---------------------------------------------------------------- model list

TEST_F(MainWindowTest, StoredFlashTypeSelectsTheModel) {
  struct TCase {
    const char* stored;
    int index;
    int model;
  };
  // Text that is no number selects entry 0, and "2x" is not cut down to 2. A number outside the
  // list, 7 or -1, leaves the box without a selection while the detector stays at 0. "99999999999"
  // does not fit into 32 bits and so counts as no number.
  const TCase cases[] = {{"0", 0, 0}, {"1", 1, 1}, {"2", 2, 2}, {"3", 3, 3}, {"x", 0, 0},
                         {"", 0, 0},  {"7", -1, 0}, {"-1", -1, 0}, {"2x", 0, 0}, {"99999999999", 0, 0}};
  for (const TCase& c : cases) {
    WriteSettings(std::string("[System]\nFlashType=") + c.stored + "\n");
    TfrmMain& w = Open(false);
    EXPECT_EQ(w.ddCorvaneType->currentIndex(), c.index) << c.stored;
    EXPECT_EQ(w.FDetector->BoardModel(), c.model) << c.stored;
    // Reading it back wrote nothing.
    EXPECT_EQ(ReadSetting("System", "FlashType", "?"), c.stored) << c.stored;
  }
}

TEST_F(MainWindowTest, ChoosingAModelStoresItAndTellsTheDetector) {
  TfrmMain& w = Open();
  w.ddCorvaneType->setFocus(Qt::TabFocusReason);
  // The arrow key changes the index while the list still has the focus, so the choice must be
  // stored at once and not on leaving.
  QTest::keyClick(w.ddCorvaneType, Qt::Key_Down);
  EXPECT_EQ(w.ddCorvaneType->currentIndex(), 1);
  EXPECT_EQ(ReadSetting("System", "FlashType", ""), "1");
  EXPECT_EQ(w.FDetector->BoardModel(), 1);

  // A change from code is stored as well. Unlike the port box, the list thus reacts to the change
  // of index itself and not to the user's pick alone.
  w.ddCorvaneType->setCurrentIndex(3);
  EXPECT_EQ(ReadSetting("System", "FlashType", ""), "3");
  EXPECT_EQ(w.FDetector->BoardModel(), 3);

  // With no selection the detector keeps its model; the index is stored.
  w.ddCorvaneType->setCurrentIndex(-1);
  EXPECT_EQ(ReadSetting("System", "FlashType", ""), "-1");
  EXPECT_EQ(w.FDetector->BoardModel(), 3);

  // Leaving the list stores it again.
  w.ddCorvaneType->setCurrentIndex(2);
  // The file is changed behind the window's back. The index does not change after that, so the "2"
  // read at the end can come from nothing but the store on leaving the list.
  WriteSetting("System", "FlashType", "0");
  w.ddCorvaneType->setFocus(Qt::TabFocusReason);
  w.lvBanks->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(ReadSetting("System", "FlashType", ""), "2");
}

// ---------------------------------------------------------------- enabling rules

struct TEnabled {
  // The rows below fill these fields by position, so a new or moved field shifts the meaning of
  // every row. Open image, MD5, select all and board info have no field, because ExpectEnabled
  // requires them enabled in every state.
  bool imageNew, imageSave, bankOpen, bankSave, bankClear, bankCopy, bankRename, bankPaste, bankFlash, bankVerify,
      read, erase, flash, verify;
};

void ExpectEnabled(TfrmMain& w, const TEnabled& e, const char* row) {
  // The rules normally run when the event loop is about to wait. Calling them directly makes each
  // row see the selection and banks set just before it.
  w.UpdateActions();
  // All rows fail at the same lines of this function, so the trace adds the name of the row to the
  // failure message.
  SCOPED_TRACE(row);
  EXPECT_EQ(w.actImageNew->isEnabled(), e.imageNew);
  EXPECT_TRUE(w.actImageOpen->isEnabled());
  EXPECT_EQ(w.actImageSave->isEnabled(), e.imageSave);
  EXPECT_TRUE(w.actMD5->isEnabled());
  EXPECT_EQ(w.actBankOpen->isEnabled(), e.bankOpen);
  EXPECT_EQ(w.actBankSave->isEnabled(), e.bankSave);
  EXPECT_EQ(w.actBankClear->isEnabled(), e.bankClear);
  EXPECT_EQ(w.actBankCopy->isEnabled(), e.bankCopy);
  EXPECT_EQ(w.actBankRename->isEnabled(), e.bankRename);
  EXPECT_EQ(w.actBankPaste->isEnabled(), e.bankPaste);
  EXPECT_TRUE(w.actBankSelectAll->isEnabled());
  EXPECT_EQ(w.actBankFlash->isEnabled(), e.bankFlash);
  EXPECT_EQ(w.actBankVerify->isEnabled(), e.bankVerify);
  EXPECT_EQ(w.actCorvaneRead->isEnabled(), e.read);
  EXPECT_EQ(w.actCorvaneErase->isEnabled(), e.erase);
  EXPECT_EQ(w.actCorvaneFlash->isEnabled(), e.flash);
  EXPECT_EQ(w.actCorvaneVerify->isEnabled(), e.verify);
  EXPECT_TRUE(w.actCorvaneInfo->isEnabled());
}

TEST_F(MainWindowTest, EnablingRulesWithoutABoard) {
  TfrmMain& w = Open();
  // Fresh: every bank empty, nothing selected.
  ExpectEnabled(w, {false, false, false, false, false, false, false, false, false, false, false, false, false, false},
                "fresh start");
  // The buttons followed their actions in FormCreate already.
  EXPECT_FALSE(w.btnImageNew->isEnabled());
  EXPECT_TRUE(w.btnImageOpen->isEnabled());

  // One empty bank selected.
  Select({2});
  // An empty bank can be loaded and cleared. Saving, copying and renaming need data in it and stay
  // off.
  ExpectEnabled(w, {false, false, true, false, true, false, false, false, false, false, false, false, false, false},
                "one empty bank selected");

  // Two banks with data and two empty ones; the image is modified.
  SetBanks({0x80000, 0x40000, 0, 0}, true);
  // Saving the image stays off although it is modified, because two of its four banks are empty.
  ExpectEnabled(w, {true, false, false, false, false, false, false, false, false, false, false, false, false, false},
                "some banks empty, modified, nothing selected");
  Select({0});
  // Data in the bank adds save, copy and rename. Paste stays off because nothing has been copied,
  // and flash and verify stay off because no board was detected.
  ExpectEnabled(w, {true, false, true, true, true, true, true, false, false, false, false, false, false, false},
                "one bank with data");
  Select({0, 1});
  // Save and clear work on several banks at once, while open, copy and rename need exactly one.
  ExpectEnabled(w, {true, false, false, true, true, false, false, false, false, false, false, false, false, false},
                "two banks with data");
  Select({1, 2});
  // One empty bank in the selection is enough to turn save off. Clear does not mind.
  ExpectEnabled(w, {true, false, false, false, true, false, false, false, false, false, false, false, false, false},
                "a bank with data and an empty one");

  // Save needs every bank filled and a change.
  SetBanks({0x80000, 0x40000, 0x40000}, true);
  ExpectEnabled(w, {true, true, false, false, false, false, false, false, false, false, false, false, false, false},
                "all banks filled, modified");
  SetBanks({0x80000, 0x40000, 0x40000}, false);
  // New stays enabled without a change, whereas the fresh, unmodified image had it off. The
  // difference is the data in the banks and not the Modified flag.
  ExpectEnabled(w, {true, false, false, false, false, false, false, false, false, false, false, false, false, false},
                "all banks filled, unmodified");

  // Paste: a copied index, one selected node, and not the copied bank itself.
  w.FCopySource = &w.FImage->GetBank(1);
  // The copy source is bank 1 counted from 0, so this selects the source itself, and selecting 2
  // below gives a different target.
  Select({1});
  ExpectEnabled(w, {true, false, true, true, true, true, true, false, false, false, false, false, false, false},
                "paste onto the copied bank");
  Select({2});
  ExpectEnabled(w, {true, false, true, true, true, true, true, true, false, false, false, false, false, false},
                "paste onto another bank");
  Select({0, 2});
  // Neither of the two selected banks is the source, so it is their number alone that turns paste
  // off.
  ExpectEnabled(w, {true, false, false, true, true, false, false, false, false, false, false, false, false, false},
                "paste with two selected");
}

TEST_F(MainWindowTest, RulesAreEvaluatedWhenTheEventLoopIsAboutToWait) {
  TfrmMain& w = Open();
  ASSERT_FALSE(w.actBankClear->isEnabled());
  Select({1});
  EXPECT_FALSE(w.actBankClear->isEnabled());  // nothing has evaluated the rules yet
  // Run the event loop until it is about to wait; the window's own handler
  // was connected first, so it has run when the loop is told to stop.
  QEventLoop loop;
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop,
                   &QEventLoop::quit);
  // The loop ends at its first attempt to wait, so the test neither needs a timeout nor depends on
  // how fast the machine is.
  loop.exec();
  EXPECT_TRUE(w.actBankClear->isEnabled());
  EXPECT_TRUE(w.btnBankClear->isEnabled());
}

TEST_F(MainWindowTest, NoFlasherBeforeTheFirstDetection) {
  TfrmMain& w = Open(false);
  try {
    w.ActiveFlasher();
    // Reached when no exception came. Without this line a driver returned too early would let the
    // test pass.
    ADD_FAILURE() << "ActiveFlasher returned a driver before any detection";
  } catch (const EAldraError& e) {
    EXPECT_STREQ(e.what(), "No flasher");
  }
  // Through the application's error display.
  RunGuarded([&] { w.ActiveFlasher(); });
  ASSERT_EQ(messages_.Messages().size(), 1u);
  EXPECT_EQ(messages_.Last().text, "No flasher");
  EXPECT_EQ(messages_.Last().kind, mkError);
  EXPECT_EQ(messages_.Last().buttons, mbsCancel);
  // ProDetected answers false without a driver, where ActiveFlasher throws, so the enabling rules
  // can ask it at any time.
  EXPECT_FALSE(w.ProDetected());
}

struct TBoardCase {
  const char* name;
  TBoardKind kind;
  bool detected;     // DetectBoard's answer
  // This answer, and not detected, opens the chip commands. The Orvik Pro is found by DetectBoard
  // and still leaves them closed.
  bool pro;          // ProDetected
  bool sectorErase;  // the driver's SupportsSectorErase
  const char* chip;
};

class MainWindowBoardTest : public MainWindowTest, public ::testing::WithParamInterface<TBoardCase> {};

TEST_P(MainWindowBoardTest, ChipActionsFollowTheDetectedBoard) {
  const TBoardCase& c = GetParam();
  TVirtualBoard board(c.kind);
  // The backend is handed over as a pointer to a local object, so it has to be installed before
  // the detection and taken out again before the board goes out of scope.
  InstallPortBackend(&board);
  TfrmMain& w = Open();

  EXPECT_EQ(w.DetectBoard(), c.detected);
  EXPECT_EQ(w.ProDetected(), c.pro);
  // A driver is set even when no board answers: the NoBoard row ends with the Orvik Pro driver.
  // The assertion guards the use of that driver below.
  ASSERT_NE(w.FDetector->CurrentFlasher(), nullptr);
  EXPECT_EQ(w.ActiveFlasher().GetChipName(), c.chip);
  // The image must point to the driver of this detection, because that is where a new image gets
  // its capacity from.
  EXPECT_EQ(w.FImage->Flasher, static_cast<IFlashCapacity*>(w.FDetector->CurrentFlasher()));

  const bool pro = c.pro;
  // Every bank empty: the whole-image commands stay closed.
  ExpectEnabled(w, {false, false, false, false, false, false, false, false, false, false, pro, pro, false, false},
                "empty image");
  SetBanks({0x80000, 0x80000}, true);
  // Read and erase depend on the board alone. Flashing and verifying the whole image also need
  // every bank filled, as here with two banks of 512 KB.
  ExpectEnabled(w, {true, true, false, false, false, false, false, false, false, false, pro, pro, pro, pro},
                "full image");
  Select({0});
  // Flashing one bank needs a driver that can erase single sectors, verifying it does not. The
  // Aldra Lite therefore gets verify but not flash. The Orvik Pro gets neither, although its
  // driver supports sector erase.
  ExpectEnabled(w, {true, true, true, true, true, true, true, false, pro && c.sectorErase, pro, pro, pro, pro, pro},
                "one bank selected");
  SetBanks({0x80000, 0}, true);
  Select({0, 1});
  ExpectEnabled(w, {true, false, false, false, true, false, false, false, false, false, pro, pro, false, false},
                "an empty bank selected");
  // Takes the pointer back before the local board is destroyed.
  InstallPortBackend(nullptr);
}

// The lambda turns the first field into the test's name. GoogleTest accepts letters, digits and
// underscores there, so the name is written "AldraPro" while the chip text keeps its space.
INSTANTIATE_TEST_SUITE_P(Boards, MainWindowBoardTest,
                         ::testing::Values(TBoardCase{"AldraPro", TBoardKind::AldraPro, true, true, true, "Aldra Pro"},
                                           TBoardCase{"AldraLite", TBoardKind::AldraLite, true, true, false, "Aldra Lite"},
                                           TBoardCase{"OrvikPro", TBoardKind::OrvikPro, true, false, true, "Orvik Pro"},
                                           TBoardCase{"NoBoard", TBoardKind::None, false, false, true, "Orvik Pro"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, NewImageFollowsTheDriverOfTheLastDetection) {
  TVirtualBoard board(TBoardKind::AldraPro);
  InstallPortBackend(&board);
  TfrmMain& w = Open(false);
  ASSERT_TRUE(w.DetectBoard());
  // A copy source is set so that its clearing can be seen. New replaces the banks, and a pointer
  // kept beyond that would refer to a bank of the old image.
  w.FCopySource = &w.FImage->GetBank(2);
  // trigger() does nothing on a disabled action, and the rules keep New off while every bank is
  // empty. It is therefore enabled by hand.
  w.actImageNew->setEnabled(true);
  w.actImageNew->trigger();
  // 1 MB divided into banks of 256 KB gives 4, where the start without a board had made 8.
  EXPECT_EQ(w.FImage->BankCount(), 4);  // 1 MB board
  EXPECT_EQ(w.lvBanksModel->rowCount(), 4);
  EXPECT_EQ(w.FCopySource, nullptr);
  InstallPortBackend(nullptr);
}

// ---------------------------------------------------------------- observer

TEST_F(MainWindowTest, WindowAsObserver) {
  TfrmMain& w = Open();
  // The calls go through the interface, the way code that knows nothing of the window reports its
  // progress.
  IFlashObserver& o = w;
  o.SetStatus("Reading flash memory...");
  EXPECT_EQ(w.lblStatus->text(), QStringLiteral("Reading flash memory..."));
  o.SetMax(100);
  o.SetPosition(50);
  o.StepBy(256);
  // Nothing has asked for a stop, so the check must return. The progress calls before it must not
  // touch the status text either.
  EXPECT_NO_THROW(o.CheckAbort());
  EXPECT_EQ(w.lblStatus->text(), QStringLiteral("Reading flash memory..."));
  // Status texts may come from a file or a board: shown as they stand.
  o.SetStatus("<b>not bold</b>");
  // A QLabel left at its default text format looks for tags by itself and would show these words
  // in bold without the tags.
  EXPECT_EQ(w.lblStatus->textFormat(), Qt::PlainText);
  EXPECT_EQ(w.lblStatus->text(), QStringLiteral("<b>not bold</b>"));
  o.ResetProgress();
  EXPECT_EQ(w.lblStatus->text(), QString());

  // SetStatus lets pending events through.
  bool ran = false;
  // A queued call runs when events are processed and not at once. The flag can therefore be set
  // only if SetStatus itself processes events, which means other handlers of the window may run
  // inside it.
  QMetaObject::invokeMethod(&w, [&] { ran = true; }, Qt::QueuedConnection);
  o.SetStatus("next");
  EXPECT_TRUE(ran);
}

TEST_F(MainWindowTest, SuspendAndResumeAutoDetect) {
  TfrmMain& w = Open(false);
  // Only the timer's state is checked. The event loop does not run between these calls, so no
  // detection starts.
  w.ResumeAutoDetect();
  EXPECT_TRUE(w.tmrAutoDetect->isActive());
  w.SuspendAutoDetect();
  EXPECT_FALSE(w.tmrAutoDetect->isActive());
}

// ---------------------------------------------------------------- error display

TEST_F(MainWindowTest, GuardShowsErrorsButNotTheSilentAbort) {
  // A silent abort ends the operation in the same way as an error, but the guard catches it
  // without a message.
  RunGuarded([] { SilentAbort(fkStopped); });
  EXPECT_TRUE(messages_.Messages().empty());
  RunGuarded([] { throw EFileError("Unable to write to x.ini"); });
  RunGuarded([] { throw std::runtime_error("plain failure"); });
  // The thrown int is no std::exception and has no text to show, so the guard falls back to
  // "Unknown error". The two throws before it show their own text.
  RunGuarded([] { throw 42; });
  ASSERT_EQ(messages_.Messages().size(), 3u);
  EXPECT_EQ(messages_.Messages()[0].text, "Unable to write to x.ini");
  EXPECT_EQ(messages_.Messages()[1].text, "plain failure");
  EXPECT_EQ(messages_.Messages()[2].text, "Unknown error");
  for (const auto& m : messages_.Messages()) {
    EXPECT_EQ(m.kind, mkError);
    EXPECT_EQ(m.buttons, mbsCancel);
  }
  // A wrapped handler passes its arguments.
  int seen = 0;
  // The argument is noted before the throw, so one call proves both that 7 arrives and that the
  // exception does not get out to the caller.
  auto handler = Guarded([&](int v) {
    seen = v;
    throw EAldraError("late");
  });
  handler(7);
  EXPECT_EQ(seen, 7);
  EXPECT_EQ(messages_.Last().text, "late");
}

TEST_F(MainWindowTest, SettingsThatCannotBeWrittenAreReportedAndTheWindowGoesOn) {
  // A folder where the settings file should be.
  std::filesystem::create_directory(home_.File("aldrabm.ini"));
  TfrmMain& w = Open();
  ASSERT_EQ(messages_.Messages().size(), 1u);  // the update address at start
  EXPECT_TRUE(Contains(messages_.Last().text, "Unable to write to")) << messages_.Last().text;
  // The failed write comes early in the start. The eight banks show that the steps after it still
  // ran.
  EXPECT_EQ(w.FImage->BankCount(), 8);

  // The port box's handler fails the same way, through the error display.
  QTest::keyClick(w.ddCorvanePortAddress, Qt::Key_Return);
  // One more message for one more failed write: the count goes from 1 to 2, so Enter reports the
  // failure once.
  ASSERT_EQ(messages_.Messages().size(), 2u);
  EXPECT_TRUE(Contains(messages_.Last().text, "Unable to write to")) << messages_.Last().text;
  EXPECT_EQ(messages_.Last().kind, mkError);
  EXPECT_EQ(messages_.Last().buttons, mbsCancel);
}

// ---------------------------------------------------------------- closing

// Closing the window with a changed image offers to save it first, as Open
// and Read do: Cancel keeps the window, No closes it and saves nothing. A
// termination signal closes it asking nothing (nobody may be there to answer).
TEST_F(MainWindowTest, ClosingWithAModifiedImageAsksFirst) {
  TfrmMain& w = Open();
  SetBanks({0x40000, 0x40000}, true);
  messages_.Answer(mrCancel);
  EXPECT_FALSE(w.close());
  EXPECT_EQ(messages_.Messages().size(), 1u);
  EXPECT_EQ(messages_.Last().text, "BIOS image changed.  Save changes to a file?");
  messages_.Answer(mrNo);
  EXPECT_TRUE(w.close());
  EXPECT_FALSE(FileExists(home_.File("bios.ini")));
  for (const auto& entry : std::filesystem::directory_iterator(home_.Path()))
    EXPECT_EQ(entry.path().filename(), "aldrabm.ini");
}

TEST_F(MainWindowTest, ClosingForASignalAsksNothingAndSavesNothing) {
  TfrmMain& w = Open();
  SetBanks({0x40000, 0x40000}, true);
  w.show();
  w.CloseForSignal();
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(messages_.Messages().empty());
  EXPECT_FALSE(FileExists(home_.File("bios.ini")));
}

TEST_F(MainWindowTest, ClosingWithAModifiedDictionarySavesIt) {
  TfrmMain& w = Open();
  w.FDictionary->SetDescription("00112233445566778899aabbccddeeff", "Board \"A\"");
  ASSERT_TRUE(w.FDictionary->Modified);
  EXPECT_TRUE(w.close());
  EXPECT_TRUE(messages_.Messages().empty());
  // Quotes inside the description are doubled in the file: Board "A" becomes "Board ""A""" with
  // its enclosing quotes. The sum gets its 0x prefix and the line its CR LF.
  EXPECT_EQ(ReadTextFile(home_.File("bios.ini")), "Rom = \"Board \"\"A\"\"\",0x00112233445566778899aabbccddeeff\r\n");
  // Saving clears the flag, so another close would find nothing to write.
  EXPECT_FALSE(w.FDictionary->Modified);
}

TEST_F(MainWindowTest, ClosingWhenTheDictionaryCannotBeWrittenKeepsTheWindow) {
  TfrmMain& w = Open();
  // A folder where the file should be: it cannot be replaced.
  std::filesystem::create_directory(home_.File("bios.ini"));
  w.FDictionary->SetDescription("00112233445566778899aabbccddeeff", "X");
  // close() returns false when the window refuses the close event. A dictionary that could not be
  // saved is thus still in memory and not lost with the window.
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.isVisible());
  ASSERT_EQ(messages_.Messages().size(), 1u);
  EXPECT_EQ(messages_.Last().kind, mkError);
  EXPECT_EQ(messages_.Last().buttons, mbsCancel);
  // The flag must survive the failed save, because the next close decides by it whether to try
  // again.
  EXPECT_TRUE(w.FDictionary->Modified);

  // Once the way is clear, closing saves and ends.
  std::filesystem::remove(home_.File("bios.ini"));
  EXPECT_TRUE(w.close());
  // The second close writes the description entered before the failure, which shows that the
  // refused attempt changed nothing in the dictionary.
  EXPECT_EQ(ReadTextFile(home_.File("bios.ini")), "Rom = \"X\",0x00112233445566778899aabbccddeeff\r\n");
}

}  // namespace
}  // namespace aldrabm::testing
