// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/fMain.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QAbstractItemView>
#include <QCompleter>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QSignalBlocker>
#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdlib>

#include "base/uAbort.h"
#include "base/uBoards.h"
#include "base/uFormat.h"
#include "base/uMessages.h"
#include "base/uProgramDir.h"
#include "image/uSettings.h"
#include "ui/dialogs/fProgress.h"
#include "ui/dialogs/uAppGuard.h"

namespace aldrabm {

namespace {

constexpr const char* kCaption = "Orvik BIOS Manager v0.1 - Beta";
constexpr int kClientWidth = 484;
constexpr int kClientHeight = 298;
constexpr int kDefaultPort = 0x378;
constexpr const char* kCategoryProperty = "aldrabmCategory";

// The window's default font and the small font of the group boxes and the
// bank list: the look of the platform the window was made for, in pixel
// heights, with whatever family the desktop offers.
QFont DialogFont() {
  QFont f = QApplication::font();
  f.setPixelSize(11);
  return f;
}

QFont SmallFont() {
  QFont f = QApplication::font();
  f.setPixelSize(9);
  return f;
}

bool IsHexDigit(QChar c) {
  return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ||
         (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}

}  // namespace

int32_t PortAddressOfText(const std::string& text) {
  int32_t port = kDefaultPort;
  return ParsePortText(text, port) ? port : kDefaultPort;
}

int FlashTypeOfText(const std::string& text) {
  // An optional sign and decimal digits that fit an integer.
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return 0;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return 0;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<int>(value);
}

// ================================================================ construction

TfrmMain::TfrmMain(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QString::fromLatin1(kCaption));
  // Fixed single border, system menu and minimise box only.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kClientWidth, kClientHeight);
  setFont(DialogFont());

  CreateActions();
  CreateControls();
  LoadButtonPictures(imgButtonsEnabled);

  // The enabling rules follow the window whenever the event loop is about to
  // wait for the next event.
  if (auto* dispatcher = QAbstractEventDispatcher::instance(thread()))
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { RunGuarded([this] { UpdateActions(); }); });

  FormCreate();

  // The board is looked for twice a second from the start.
  connect(tmrAutoDetect, &QTimer::timeout, this, [this] { RunGuarded([this] { tmrAutoDetectTimer(); }); });
  tmrAutoDetect->start();
}

TfrmMain::~TfrmMain() {
  // The drivers must not report to a window that is going away.
  if (FDetector) {
    for (TAldraFlasher* f : FDetector->Drivers())
      if (&f->Observer() == this) f->SetObserver(nullptr);
  }
  if (ddCorvanePortAddress) {
    ddCorvanePortAddress->removeEventFilter(this);
    if (ddCorvanePortAddress->lineEdit()) ddCorvanePortAddress->lineEdit()->removeEventFilter(this);
  }
  if (ddCorvaneType) ddCorvaneType->removeEventFilter(this);
}

QString TfrmMain::ActionCategory(const QAction* action) {
  return action ? action->property(kCategoryProperty).toString() : QString();
}

QAction* TfrmMain::NewAction(const char* name, const char* category, const char* caption, TUpdateRule rule) {
  auto* a = new QAction(QString::fromLatin1(caption), this);
  a->setObjectName(QString::fromLatin1(name));
  a->setProperty(kCategoryProperty, QString::fromLatin1(category));
  // Menu items show no pictures.
  a->setIconVisibleInMenu(false);
  ActionList1.push_back(a);
  updateRules_.push_back(rule);
  return a;
}

void TfrmMain::CreateActions() {
  actImageNew = NewAction("actImageNew", "Image", "New", &TfrmMain::actImageNewUpdate);
  actImageOpen = NewAction("actImageOpen", "Image", "Open", nullptr);
  actImageSave = NewAction("actImageSave", "Image", "Save", &TfrmMain::actImageSaveUpdate);
  actBankOpen = NewAction("actBankOpen", "Bank", "Open", &TfrmMain::actBankOpenUpdate);
  actBankSave = NewAction("actBankSave", "Bank", "Save", &TfrmMain::MultiBankNotEmptyUpdate);
  actCorvaneRead = NewAction("actCorvaneRead", "Corvane", "Read", &TfrmMain::ProDetectedUpdate);
  actBankCopy = NewAction("actBankCopy", "Bank", "Copy", &TfrmMain::SingleBankNotEmptyUpdate);
  actBankPaste = NewAction("actBankPaste", "Bank", "Paste", &TfrmMain::actBankPasteUpdate);
  actBankClear = NewAction("actBankClear", "Bank", "Clear", &TfrmMain::MultiBankUpdate);
  actCorvaneFlash = NewAction("actCorvaneFlash", "Corvane", "Flash", &TfrmMain::ProDetectedNotEmptyUpdate);
  actCorvaneErase = NewAction("actCorvaneErase", "Corvane", "Erase", &TfrmMain::ProDetectedUpdate);
  actCorvaneVerify = NewAction("actCorvaneVerify", "Corvane", "Verify", &TfrmMain::ProDetectedNotEmptyUpdate);
  actCorvaneInfo = NewAction("actCorvaneInfo", "Corvane", "Info", nullptr);
  actBankFlash = NewAction("actBankFlash", "Bank", "Flash", &TfrmMain::actBankFlashUpdate);
  actBankVerify = NewAction("actBankVerify", "Bank", "Verify", &TfrmMain::ProDetectedSelBankNotEmptyUpdate);
  actMD5 = NewAction("actMD5", "Image", "MD5", &TfrmMain::actMD5Update);
  actBankRename = NewAction("actBankRename", "Bank", "Rename", &TfrmMain::SingleBankNotEmptyUpdate);
  actBankSelectAll = NewAction("actBankSelectAll", "Bank", "Select All", nullptr);

  ConnectAction(actImageNew, &TfrmMain::actImageNewExecute);
  ConnectAction(actMD5, &TfrmMain::actMD5Execute);
  ConnectAction(actImageOpen, &TfrmMain::actImageOpenExecute);
  ConnectAction(actImageSave, &TfrmMain::actImageSaveExecute);
  ConnectAction(actBankOpen, &TfrmMain::actBankOpenExecute);
  ConnectAction(actBankSave, &TfrmMain::actBankSaveExecute);
  ConnectAction(actBankClear, &TfrmMain::actBankClearExecute);
  ConnectAction(actBankCopy, &TfrmMain::actBankCopyExecute);
  ConnectAction(actBankPaste, &TfrmMain::actBankPasteExecute);
  ConnectAction(actBankRename, &TfrmMain::actBankRenameExecute);
  ConnectAction(actBankSelectAll, &TfrmMain::actBankSelectAllExecute);
  ConnectAction(actCorvaneRead, &TfrmMain::actCorvaneReadExecute);
  ConnectAction(actBankFlash, &TfrmMain::actBankFlashExecute);
  ConnectAction(actCorvaneFlash, &TfrmMain::actCorvaneFlashExecute);
  ConnectAction(actBankVerify, &TfrmMain::actBankVerifyExecute);
  ConnectAction(actCorvaneVerify, &TfrmMain::actCorvaneVerifyExecute);
  ConnectAction(actCorvaneErase, &TfrmMain::actCorvaneEraseExecute);
  ConnectAction(actCorvaneInfo, &TfrmMain::actCorvaneInfoExecute);

  // Both dialogs offer BIOS files first, then the text image formats, then
  // all files.
  const char* filter =
      "BIOS Files (*.bin)|*.bin|Intel HEX (*.hex *.ihx)|*.hex;*.ihx|"
      "Motorola S-record (*.s19 *.s28 *.s37 *.srec *.mot)|*.s19;*.s28;*.s37;*.srec;*.mot|All Files (*.*)|*.*";
  dlgOpenBIOS.Filter = filter;
  dlgOpenBIOS.Options = ofHideReadOnly | ofFileMustExist | ofPathMustExist | ofEnableSizing;
  dlgSaveBIOS.Filter = filter;
  dlgSaveBIOS.DefaultExt = "bin";
  dlgSaveBIOS.Options = ofHideReadOnly | ofOverwritePrompt | ofPathMustExist | ofEnableSizing;
}

void TfrmMain::ConnectAction(QAction* action, void (TfrmMain::*handler)()) {
  connect(action, &QAction::triggered, this, [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); });
}

TPictureButton* TfrmMain::NewButton(QWidget* parent, const char* name, int left, QAction* action, int tag) {
  auto* b = new TPictureButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setGeometry(left, 13, 33, 33);
  b->setFont(SmallFont());
  b->Tag = tag;
  b->SetAction(action);
  return b;
}

void TfrmMain::CreateControls() {
  const QFont small = SmallFont();
  // The title sits on the frame line, as on the platform the window was made
  // for. Styles that draw the title above the frame push the frame line down
  // through the port and model labels; here the line stays above every
  // control and the title covers it where it stands.
  const QString groupStyle = QStringLiteral(
      "QGroupBox { border: 1px solid palette(mid); margin-top: 5px; }"
      "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 5px; padding: 0px;"
      " background-color: palette(window); }");

  gbImage = new QGroupBox(QStringLiteral(" Image Options "), this);
  gbImage->setObjectName(QStringLiteral("gbImage"));
  gbImage->setGeometry(4, 4, 242, 52);
  gbImage->setFont(small);
  gbImage->setStyleSheet(groupStyle);
  btnImageNew = NewButton(gbImage, "btnImageNew", 6, actImageNew, 8);
  btnImageOpen = NewButton(gbImage, "btnImageOpen", 39, actImageOpen, 11);
  btnImageSave = NewButton(gbImage, "btnImageSave", 72, actImageSave, 12);
  SpeedButton1 = NewButton(gbImage, "SpeedButton1", 105, actMD5, 20);
  Label2 = new QLabel(QStringLiteral("LPT Port"), gbImage);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setGeometry(177, 12, 43, 11);
  Label2->setFont(small);  // a styled group box does not hand its font down
  ddCorvanePortAddress = new QComboBox(gbImage);
  ddCorvanePortAddress->setObjectName(QStringLiteral("ddCorvanePortAddress"));
  ddCorvanePortAddress->setGeometry(176, 25, 57, 19);
  ddCorvanePortAddress->setEditable(true);
  ddCorvanePortAddress->setFont(small);
  ddCorvanePortAddress->setInsertPolicy(QComboBox::NoInsert);
  ddCorvanePortAddress->addItems({QStringLiteral("378"), QStringLiteral("278"), QStringLiteral("3BC")});
  ddCorvanePortAddress->lineEdit()->setMaxLength(4);
  // The text is stored as typed. Qt's default completer would turn "2" into
  // "278" and, on leaving the box, a case-insensitive match "3bc" into the
  // item "3BC"; a completer that knows no text and matches only exactly
  // leaves the typed text alone.
  auto* completer = new QCompleter(QStringList(), ddCorvanePortAddress);
  completer->setCaseSensitivity(Qt::CaseSensitive);
  ddCorvanePortAddress->setCompleter(completer);
  ddCorvanePortAddress->setCurrentIndex(0);
  ddCorvanePortAddress->setEditText(QStringLiteral("378"));
  ddCorvanePortAddress->installEventFilter(this);
  ddCorvanePortAddress->lineEdit()->installEventFilter(this);
  connect(ddCorvanePortAddress, &QComboBox::activated, this,
          [this](int) { RunGuarded([this] { ddCorvanePortAddressExit(); }); });

  gbCorvane = new QGroupBox(QStringLiteral(" Aldra Options "), this);
  gbCorvane->setObjectName(QStringLiteral("gbCorvane"));
  gbCorvane->setGeometry(4, 60, 242, 52);
  gbCorvane->setFont(small);
  gbCorvane->setStyleSheet(groupStyle);
  btnCorvaneRead = NewButton(gbCorvane, "btnCorvaneRead", 6, actCorvaneRead, 11);
  btnCorvaneFlash = NewButton(gbCorvane, "btnCorvaneFlash", 39, actCorvaneFlash, 3);
  btnCorvaneErase = NewButton(gbCorvane, "btnCorvaneErase", 72, actCorvaneErase, 13);
  btnCorvaneVerify = NewButton(gbCorvane, "btnCorvaneVerify", 105, actCorvaneVerify, 10);
  btnCorvaneInfo = NewButton(gbCorvane, "btnCorvaneInfo", 138, actCorvaneInfo, 7);
  Label1 = new QLabel(QStringLiteral("Flash Type"), gbCorvane);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(177, 12, 53, 11);
  Label1->setFont(small);
  ddCorvaneType = new QComboBox(gbCorvane);
  ddCorvaneType->setObjectName(QStringLiteral("ddCorvaneType"));
  // Wider than the port box, into the gap beside the Info button, so that
  // "Orvik Pro" and "Aldra Lite" show whole next to the drop-down arrow.
  ddCorvaneType->setGeometry(172, 25, 68, 19);
  ddCorvaneType->setEditable(false);
  ddCorvaneType->setFont(small);
  // Index i is FlashType i: Auto, then the boards in the board table's order.
  ddCorvaneType->addItem(QStringLiteral("Auto"));
  for (const TBoardFacts& board : Boards()) ddCorvaneType->addItem(QString::fromLatin1(board.name));
  // The drop-down shows every model whole, whatever the box's own width.
  ddCorvaneType->view()->setMinimumWidth(ddCorvaneType->view()->sizeHintForColumn(0) + 12);
  ddCorvaneType->installEventFilter(this);
  connect(ddCorvaneType, &QComboBox::currentIndexChanged, this,
          [this](int) { RunGuarded([this] { ddCorvaneTypeExit(); }); });
  connect(ddCorvaneType, &QComboBox::activated, this, [this](int) { RunGuarded([this] { ddCorvaneTypeExit(); }); });

  gbBank = new QGroupBox(QStringLiteral(" Selected Bank Options "), this);
  gbBank->setObjectName(QStringLiteral("gbBank"));
  gbBank->setGeometry(4, 116, 242, 52);
  gbBank->setFont(small);
  gbBank->setStyleSheet(groupStyle);
  btnBankOpen = NewButton(gbBank, "btnBankOpen", 6, actBankOpen, 11);
  btnBankSave = NewButton(gbBank, "btnBankSave", 39, actBankSave, 12);
  btnBankClear = NewButton(gbBank, "btnBankClear", 72, actBankClear, 9);
  btnBankCopy = NewButton(gbBank, "btnBankCopy", 105, actBankCopy, 1);
  btnBankPaste = NewButton(gbBank, "btnBankPaste", 138, actBankPaste, 2);
  btnBankFlash = NewButton(gbBank, "btnBankFlash", 171, actBankFlash, 3);
  btnBankVerify = NewButton(gbBank, "btnBankVerify", 204, actBankVerify, 10);

  imgPro = new QLabel(this);
  imgPro->setObjectName(QStringLiteral("imgPro"));
  imgPro->setGeometry(15, 184, 102, 73);
  imgPro->setPixmap(QPixmap::fromImage(BoardPicture()));
  imgPro->hide();

  // In the free band between the bank group and the board picture, where the
  // status line stops growing (PlaceStatus); the room beside the picture
  // stays free for more commands.
  chkSkipUnchanged = new QCheckBox(QStringLiteral("&Skip what the board already holds."), this);
  chkSkipUnchanged->setObjectName(QStringLiteral("chkSkipUnchanged"));
  chkSkipUnchanged->setGeometry(6, 170, 178, 14);
  chkSkipUnchanged->setFont(small);
  connect(chkSkipUnchanged, &QCheckBox::toggled, this,
          [this](bool) { RunGuarded([this] { chkSkipUnchangedClick(); }); });

  lblStatus = new QLabel(this);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  lblStatus->setGeometry(6, 280, 245, 13);
  lblStatus->setTextFormat(Qt::PlainText);
  // A long sentence wraps and the line grows upwards; it may then cover the
  // board picture, so it paints its own background.
  lblStatus->setWordWrap(true);
  lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  lblStatus->setAutoFillBackground(true);

  popBank = new QMenu(this);
  popBank->setObjectName(QStringLiteral("popBank"));
  popBank->addAction(actBankOpen);
  popBank->addAction(actBankSave);
  popBank->addAction(actBankClear);
  popBank->addSeparator();
  popBank->addAction(actBankCopy);
  popBank->addAction(actBankPaste);
  popBank->addAction(actBankSelectAll);
  popBank->addSeparator();
  popBank->addAction(actBankFlash);
  popBank->addAction(actBankVerify);
  popBank->addSeparator();
  popBank->addAction(actBankRename);

  lvBanks = new TBankListView(this);
  lvBanks->setObjectName(QStringLiteral("lvBanks"));
  lvBanks->setGeometry(256, 8, 222, 282);
  lvBanks->setFont(small);
  lvBanksModel = new TBankListModel(lvBanks);
  lvBanks->setModel(lvBanksModel);
  lvBanks->SetPopupMenu(popBank);
  // The menu opens at once, before the event loop next waits and applies the
  // rules: they are applied here first, for the selection just made.
  connect(lvBanks, &TBankListView::PopupMenuOpening, this, [this] { RunGuarded([this] { UpdateActions(); }); });
  CreateBoardViewControls(small);

  // A key for every command. Each goes through its action, so an action's
  // enabling rule decides as it does for its button. The image, board and
  // bank-file commands work anywhere in the window: function keys and
  // Ctrl+M, Ctrl+Shift+O and Ctrl+Shift+S, which the port box's line edit
  // does not take for editing. Copy, Paste, Clear, Select All and Rename work
  // only in the bank list, so the port box and the message dialogs keep their
  // own Ctrl+C, Ctrl+V, Ctrl+A and Delete.
  const auto shortcut = [](QAction* action, QKeySequence keys, Qt::ShortcutContext context, QWidget* widget) {
    action->setShortcut(keys);
    action->setShortcutContext(context);
    widget->addAction(action);
  };
  shortcut(actImageNew, QKeySequence::New, Qt::WindowShortcut, this);
  shortcut(actImageOpen, QKeySequence::Open, Qt::WindowShortcut, this);
  shortcut(actImageSave, QKeySequence::Save, Qt::WindowShortcut, this);
  shortcut(actMD5, QKeySequence(Qt::CTRL | Qt::Key_M), Qt::WindowShortcut, this);
  shortcut(actCorvaneRead, QKeySequence(Qt::Key_F5), Qt::WindowShortcut, this);
  shortcut(actCorvaneFlash, QKeySequence(Qt::Key_F6), Qt::WindowShortcut, this);
  shortcut(actCorvaneErase, QKeySequence(Qt::Key_F7), Qt::WindowShortcut, this);
  shortcut(actCorvaneVerify, QKeySequence(Qt::Key_F8), Qt::WindowShortcut, this);
  shortcut(actCorvaneInfo, QKeySequence(Qt::Key_F9), Qt::WindowShortcut, this);
  shortcut(actBankOpen, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), Qt::WindowShortcut, this);
  shortcut(actBankSave, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), Qt::WindowShortcut, this);
  shortcut(actBankFlash, QKeySequence(Qt::SHIFT | Qt::Key_F6), Qt::WindowShortcut, this);
  shortcut(actBankVerify, QKeySequence(Qt::SHIFT | Qt::Key_F8), Qt::WindowShortcut, this);
  shortcut(actBankClear, QKeySequence(Qt::Key_Delete), Qt::WidgetShortcut, lvBanks);
  shortcut(actBankCopy, QKeySequence::Copy, Qt::WidgetShortcut, lvBanks);
  shortcut(actBankPaste, QKeySequence::Paste, Qt::WidgetShortcut, lvBanks);
  shortcut(actBankSelectAll, QKeySequence::SelectAll, Qt::WidgetShortcut, lvBanks);
  shortcut(actBankRename, QKeySequence(Qt::Key_F2), Qt::WidgetShortcut, lvBanks);

  // What each button does and its key, named from the action's own shortcut
  // so that the tip cannot name a key the action does not have.
  const auto tip = [](QAction* action, const char* text) {
    QString keys = action->shortcut().toString(QKeySequence::NativeText);
    // The window's widget shortcuts are all the bank list's.
    if (action->shortcutContext() == Qt::WidgetShortcut) keys += QStringLiteral(" in the bank list");
    action->setToolTip(QString::fromUtf8(text) + QStringLiteral(" (") + keys + QStringLiteral(")"));
  };
  tip(actImageNew, "Start a new image of empty banks");
  tip(actImageOpen, "Open an image file");
  tip(actImageSave, "Save the image to a file");
  tip(actMD5, "Edit the dictionary of BIOS digests");
  tip(actCorvaneRead, "Read the whole flash of the board into the image");
  tip(actCorvaneFlash, "Write the whole image to the board");
  tip(actCorvaneErase, "Choose banks of the board to erase");
  tip(actCorvaneVerify, "Compare the whole image with the board");
  tip(actCorvaneInfo, "Detect the board and name its flash chip");
  tip(actBankOpen, "Load a BIOS file at the selected bank");
  tip(actBankSave, "Save the selected bank(s) to one file");
  tip(actBankClear, "Empty the selected bank(s)");
  tip(actBankCopy, "Mark the selected bank for Paste");
  tip(actBankPaste, "Paste the marked bank at the selected bank");
  tip(actBankFlash, "Write the selected bank(s) to the board");
  tip(actBankVerify, "Compare the selected bank(s) with the board");

  tmrAutoDetect = new QTimer(this);
  tmrAutoDetect->setObjectName(QStringLiteral("tmrAutoDetect"));
  tmrAutoDetect->setInterval(500);

  // Focus order: the port box, the image group's buttons, the bank group's,
  // the board group's with its model list first, then the skip box, History
  // and the bank list. Tab passes over the buttons of disabled actions.
  QWidget* const chain[] = {
      ddCorvanePortAddress, btnImageNew,     btnImageOpen,    btnImageSave,     SpeedButton1,
      btnBankOpen,          btnBankSave,     btnBankClear,    btnBankCopy,      btnBankPaste,
      btnBankFlash,         btnBankVerify,   ddCorvaneType,   btnCorvaneRead,   btnCorvaneFlash,
      btnCorvaneErase,      btnCorvaneVerify, btnCorvaneInfo, chkSkipUnchanged, btnHistory,
      lvBanks};
  for (size_t i = 1; i < std::size(chain); ++i) setTabOrder(chain[i - 1], chain[i]);
  ddCorvanePortAddress->setFocus(Qt::OtherFocusReason);
}

// ================================================================ FormCreate / FormClose

void TfrmMain::FormCreate() {
  // Each step is guarded on its own: a dictionary that cannot be read, or a
  // settings file that cannot be written, is reported and the window still
  // comes up whole, with an image, a port and a model.
  RunGuarded([this] { FDictionary = std::make_unique<TBiosDictionary>(); });
  RunGuarded([this] {
    FDetector = std::make_unique<TAldraFlashDetector>();
    FDetector->SetProbeOrder(2);
  });
  FCopySource = nullptr;
  RunGuarded([this] {
    FDictionary->LoadFromFile(DictionaryFileName());
    // A line that is no text costs its own name, not the others: said once.
    const std::string warning = FDictionary->UnreadWarning(DictionaryFileName());
    if (!warning.empty()) MessageDialog(warning, mkWarning, mbsOK);
  });
  RunGuarded([this] { NewImage(); });
  RunGuarded([this] { BuildButtonGlyphs(); });
  RunGuarded([this] { SetStatus(""); });
  RunGuarded([this] { UpdateActions(); });
  RunGuarded([] {
    if (ReadSetting("BIOS", "UpdateURL", "").empty()) WriteSetting("BIOS", "UpdateURL", kDefaultUpdateURL);
  });
  RunGuarded([this] {
    // The stored port goes to the detector before the first detection: a
    // probe at a port the user did not choose would report a board at the
    // chosen one as missing. The box shows the port without its prefix, as
    // it would have been typed; a setting that is no port shows 378 and the
    // status line names it.
    const TStoredPort stored = ReadStoredPort();
    QString text = QString::fromStdString(stored.Text).trimmed();
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) text.remove(0, 2);
    else if (text.startsWith(QLatin1Char('$'))) text.remove(0, 1);
    ddCorvanePortAddress->setEditText(stored.Valid ? text : QStringLiteral("378"));
    if (!stored.Valid) {
      PortWarning = "The stored port \"" + stored.Text + "\" is not a port address; using 378.";
      SetStatus(PortWarning);
    }
    FDetector->SetPortAddress(stored.Port);
  });
  RunGuarded([this] {
    const int type = FlashTypeOfText(ReadSetting("System", "FlashType", "0"));
    // Setting the index is not the user's change: nothing is written back.
    const QSignalBlocker block(ddCorvaneType);
    ddCorvaneType->setCurrentIndex(type >= 0 && type < ddCorvaneType->count() ? type : -1);
  });
  RunGuarded([this] { ApplyBoardModel(); });
  RunGuarded([this] {
    // Setting the box is not the user's change: nothing is written back.
    const QSignalBlocker block(chkSkipUnchanged);
    chkSkipUnchanged->setChecked(ReadSetting("Flash", "SkipUnchanged", "0") == "1");
  });
}

void TfrmMain::FormClose() {
  if (FDictionary && FDictionary->Modified) FDictionary->SaveToFile(DictionaryFileName());
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // Not under a running operation: the window (and with it the program) would
  // go while the driver still works the board, and the progress window would
  // be left alone on the screen. The window manager's close box ends here too.
  if (ProgressShowing()) {
    event->ignore();
    return;
  }
  // A changed image is offered to be saved first, as before Open and Read;
  // not when a termination signal closes the window (CloseForSignal), which
  // nobody may be there to answer. The dictionary is saved when it has
  // changed. When that fails the error is shown and the window stays open,
  // so the edits are not lost and the user can close again.
  try {
    if (!closingForSignal_ && !QuerySaveImage()) {
      event->ignore();
      return;
    }
    FormClose();
    event->accept();
  } catch (...) {
    event->ignore();
    ShowApplicationError(std::current_exception());
  }
}

void TfrmMain::CloseForSignal() {
  closingForSignal_ = true;
  close();
  closingForSignal_ = false;
}

void TfrmMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!centred_) {
    centred_ = true;
    if (QScreen* s = screen()) {
      const QRect area = s->availableGeometry();
      QRect frame = frameGeometry();
      frame.moveCenter(area.center());
      move(frame.topLeft());
    }
    ddCorvanePortAddress->setFocus(Qt::OtherFocusReason);
  }
}

// ================================================================ state

std::string TfrmMain::DictionaryFileName() const { return ProgramDir() + "bios.ini"; }

void TfrmMain::ReplaceImage(std::unique_ptr<TFlashImage> image) {
  // The list must not paint banks of the image that goes away, and the copy
  // mark goes with its bank.
  lvBanksModel->ClearNodes();
  FCopySource = nullptr;
  FImage = std::move(image);
  foreignImage_ = nullptr;
  ForeignFileNote.clear();
}

void TfrmMain::ApplyBoardModel() {
  const int index = ddCorvaneType->currentIndex();
  if (FDetector && index >= 0 && index <= static_cast<int>(kBoardCount))
    FDetector->SetBoardModel(static_cast<uint8_t>(index));
}

// ================================================================ glyphs

void TfrmMain::BuildButtonGlyphs() {
  for (int i = 0; i < imgButtonsEnabled.Count(); ++i) {
    QImage bmp(16, 16, QImage::Format_RGB32);
    bmp.fill(kFuchsia);
    {
      QPainter p(&bmp);
      DrawGrayed(p, 0, 0, imgButtonsEnabled.Picture(i));
    }
    imgButtonsDisabled.Add(bmp);
  }
  AssignButtonGlyphs(this);
}

void TfrmMain::AssignButtonGlyphs(QObject* component) {
  for (QObject* child : component->children()) {
    if (auto* button = qobject_cast<TPictureButton*>(child)) {
      if (button->Tag == 0) continue;
      QImage glyph = button->Glyph();
      if (glyph.isNull() || glyph.size() != QSize(32, 16)) glyph = QImage(32, 16, QImage::Format_RGB32);
      glyph.fill(kFuchsia);
      {
        QPainter p(&glyph);
        imgButtonsEnabled.Draw(p, 0, 0, button->Tag);
        imgButtonsDisabled.Draw(p, 16, 0, button->Tag);
      }
      button->SetGlyph(glyph, 2);
    } else if (child->isWidgetType()) {
      AssignButtonGlyphs(child);
    }
  }
}

// ================================================================ enabling rules

void TfrmMain::UpdateActions() {
  for (size_t i = 0; i < ActionList1.size(); ++i)
    if (updateRules_[i]) (this->*updateRules_[i])(ActionList1[i]);
  UpdateBoardViewActions();
}

void TfrmMain::actImageNewUpdate(QAction* sender) { sender->setEnabled(FImage && !FImage->IsEmpty()); }

void TfrmMain::actImageSaveUpdate(QAction* sender) {
  sender->setEnabled(FImage && !FImage->HasEmptyBank() && FImage->Modified);
}

void TfrmMain::actMD5Update(QAction* sender) { sender->setEnabled(true); }

void TfrmMain::actBankOpenUpdate(QAction* sender) { sender->setEnabled(SelectedCount() == 1); }

void TfrmMain::MultiBankNotEmptyUpdate(QAction* sender) {
  sender->setEnabled(SelectedCount() > 0 && !SelectionHasEmptyBank());
}

void TfrmMain::MultiBankUpdate(QAction* sender) { sender->setEnabled(SelectedCount() > 0); }

void TfrmMain::SingleBankNotEmptyUpdate(QAction* sender) {
  const TFlashBank* bank = SelectedBank();
  sender->setEnabled(SelectedCount() == 1 && bank && !bank->IsEmpty());
}

int32_t TfrmMain::CopySourceIndex() const {
  // The mark is dropped wherever its bank leaves the image; looking it up
  // among the banks still in the image keeps a stale mark from reaching
  // anything even so.
  if (!FCopySource || !FImage) return -1;
  for (int k = 0; k < FImage->BankCount(); ++k)
    if (&FImage->GetBank(k) == FCopySource) return k;
  return -1;
}

void TfrmMain::actBankPasteUpdate(QAction* sender) {
  const TFlashBank* bank = SelectedBank();
  sender->setEnabled(CopySourceIndex() != -1 && SelectedCount() == 1 && bank && bank != FCopySource);
}

void TfrmMain::actBankFlashUpdate(QAction* sender) {
  // ActiveFlasher is asked only once ProDetected holds, so no rule raises.
  sender->setEnabled(ProDetected() && SelectedCount() > 0 && !SelectionHasEmptyBank() &&
                     ActiveFlasher().SupportsSectorErase());
}

void TfrmMain::ProDetectedSelBankNotEmptyUpdate(QAction* sender) {
  sender->setEnabled(ProDetected() && SelectedCount() > 0 && !SelectionHasEmptyBank());
}

void TfrmMain::ProDetectedUpdate(QAction* sender) { sender->setEnabled(ProDetected()); }

void TfrmMain::ProDetectedNotEmptyUpdate(QAction* sender) {
  // An image without banks (what a failed Open leaves) has no empty bank, yet
  // there is nothing in it to write or compare.
  sender->setEnabled(ProDetected() && FImage && FImage->BankCount() > 0 && ActiveFlasher().CanFlashImage(*FImage));
}

// ================================================================ the port and board boxes

void TfrmMain::ddCorvanePortAddressExit() {
  const std::string text = ddCorvanePortAddress->currentText().toStdString();
  WriteSetting("System", "Port", text);
  FDetector->SetPortAddress(PortAddressOfText(text));
  // The user has chosen a port: the stored one no longer matters.
  PortWarning.clear();
}

bool TfrmMain::ddCorvanePortAddressKeyPress(QChar key) {
  const char16_t c = key.unicode();
  const bool passes = c == 8 || c == 9 || c == 13 || c == 27 || IsHexDigit(key);
  if (passes && c == 13) ddCorvanePortAddressExit();
  return passes;
}

void TfrmMain::ddCorvaneTypeExit() {
  WriteSetting("System", "FlashType", std::to_string(ddCorvaneType->currentIndex()));
  ApplyBoardModel();
}

void TfrmMain::chkSkipUnchangedClick() {
  WriteSetting("Flash", "SkipUnchanged", chkSkipUnchanged->isChecked() ? "1" : "0");
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  const bool portBox = watched == ddCorvanePortAddress || watched == ddCorvanePortAddress->lineEdit();
  if (portBox && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Shortcuts (Ctrl, Alt) and keys that type nothing (arrows, Delete) are
    // not typed characters and pass untouched.
    const bool shortcut = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (shortcut || key->text().isEmpty() || key->key() == Qt::Key_Delete) return false;
    bool passes = false;
    RunGuarded([&] { passes = ddCorvanePortAddressKeyPress(key->text().at(0)); });
    if (!passes) return true;
    // Enter has done its work; the box itself would only look for a default button.
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  }
  if (event->type() == QEvent::FocusOut && (portBox || watched == ddCorvaneType)) {
    // Leaving the box within the window counts; the window losing activation
    // or a box's own drop-down opening does not.
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      if (portBox) RunGuarded([this] { ddCorvanePortAddressExit(); });
      else RunGuarded([this] { ddCorvaneTypeExit(); });
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace aldrabm
