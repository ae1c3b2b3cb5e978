// SPDX-License-Identifier: GPL-3.0-or-later
// The work on the board first: the backup store has a field named like one of
// Qt's keyword macros, which must not be defined yet where it is declared.
#include "jobs/uBoardJobs.h"
#include "ui/dialogs/fErase.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSvgRenderer>
#include <QWindow>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/uDataDir.h"
#include "base/uMessages.h"
#include "chip/uFlasher.h"
#include "chip/uPortBackends.h"
#include "chip/uProvenRead.h"
#include "ui/dialogs/fProgress.h"
#include "ui/dialogs/uAppGuard.h"
#include "ui/dialogs/uDialogs.h"

// The resources live in a static library, so they must be registered by name
// from the global namespace before first use.
static void InitEraseGlyphResources() { Q_INIT_RESOURCE(eraseglyphs); }

namespace aldrabm {

namespace {

// The question sign, 32 x 32 on a transparent ground.
QPixmap QuestionSign() {
  static const bool registered = [] {
    InitEraseGlyphResources();
    return true;
  }();
  (void)registered;
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(QStringLiteral(":/aldrabm/dialogs/glyphs/question.svg"));
  if (renderer.isValid()) {
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, 32, 32));
  }
  return pixmap;
}

}  // namespace

// Everything an erase changes outside the driver's work, put back on every
// way out: the progress window hidden, the driver's idle observer returned,
// the dialog's input back.
class TfrmErase::TEraseBracket {
 public:
  TEraseBracket(TfrmErase& form, TAldraFlasher& flasher) : form_(form), flasher_(flasher) {
    form_.erasing_ = true;
    eraseEnabled_ = form_.btnErase->isEnabled();
    cancelEnabled_ = form_.btnCancel->isEnabled();
    form_.btnErase->setEnabled(false);
    form_.btnCancel->setEnabled(false);
  }

  ~TEraseBracket() {
    try {
      if (showing_) HideProgress();
    } catch (...) {
      // Nothing here may escape a destructor; the erase's own error, if any,
      // is the one the user must see.
    }
    flasher_.SetObserver(form_.idleObserver_);
    form_.btnErase->setEnabled(eraseEnabled_);
    form_.btnCancel->setEnabled(cancelEnabled_);
    form_.erasing_ = false;
  }

  TEraseBracket(const TEraseBracket&) = delete;
  TEraseBracket& operator=(const TEraseBracket&) = delete;

  IFlashObserver* Show(const std::string& caption, const std::string& status) {
    IFlashObserver* observer = nullptr;
    showing_ = true;
    ShowProgress(caption, status, form_.owner_.data(), observer);
    // The progress window is transient for this dialog from the start
    // (ShowProgress): the window manager keeps it, and its Abort button,
    // above the dialog, and the modal dialog leaves it its input.
    flasher_.SetObserver(observer);
    return observer;
  }

  void Hide() {
    HideProgress();
    showing_ = false;
  }

 private:
  TfrmErase& form_;
  TAldraFlasher& flasher_;
  bool showing_ = false;
  bool eraseEnabled_ = true;
  bool cancelEnabled_ = true;
};

TfrmErase::TfrmErase(QWidget* owner, TActiveFlasher activeFlasher, IFlashObserver* idleObserver)
    : QDialog(owner), activeFlasher_(std::move(activeFlasher)), owner_(owner), idleObserver_(idleObserver) {
  if (!idleObserver_) idleObserver_ = dynamic_cast<IFlashObserver*>(owner);
  CreateControls();
  FormCreate();
}

TfrmErase::~TfrmErase() = default;

void TfrmErase::CreateControls() {
  setObjectName(QStringLiteral("frmErase"));
  setWindowTitle(QStringLiteral("Erase"));
  // A tool window: small caption with a close box only, fixed size.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  // The system's 8-point dialog font.
  QFont font = QApplication::font("QDialog");
  font.setPointSize(8);
  setFont(font);
  setFixedSize(354, 159);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(4, 7, 46, 41);
  Image1->setAlignment(Qt::AlignCenter);
  Image1->setAttribute(Qt::WA_TranslucentBackground);
  Image1->setPixmap(QuestionSign());

  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setTextFormat(Qt::PlainText);
  Label1->setWordWrap(true);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label1->setText(QStringLiteral(
      "The flashing process automatically erases the chip before it flashes.  You only need to perform "
      "this step if you need to erase the chip without flashing a new BIOS."));
  // Three lines in the font it was made for; a font with taller lines takes
  // the room down to the check boxes rather than cut the last line.
  Label1->setGeometry(52, 8, 293, std::clamp(Label1->heightForWidth(293), 49, 68 - 8 - 2));

  QCheckBox** boxes[kBankCount] = {&ckBank1, &ckBank2, &ckBank3, &ckBank4,
                                   &ckBank5, &ckBank6, &ckBank7, &ckBank8};
  for (int i = 0; i < kBankCount; ++i) {
    auto* box = new QCheckBox(QStringLiteral("Bank %1").arg(i + 1), this);
    box->setObjectName(QStringLiteral("ckBank%1").arg(i + 1));
    box->setGeometry(64 + 72 * (i % 4), i < 4 ? 68 : 92, 57, 17);
    box->setChecked(true);
    *boxes[i] = box;
  }

  btnErase = new QPushButton(QStringLiteral("Erase"), this);
  btnErase->setObjectName(QStringLiteral("btnErase"));
  btnErase->setGeometry(190, 120, 75, 25);
  connect(btnErase, &QPushButton::clicked, this, [this](bool) { RunGuarded([this] { btnEraseClick(); }); });

  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setGeometry(270, 120, 75, 25);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmErase::reject);

  // Cancel is the default button: Enter presses the button that has the
  // focus (Cancel at first), and Cancel while a box has it. Without a default
  // of its own, Qt would make Erase the default as the dialog shows (the first
  // auto-default button after the focus), and Tab, Return would erase.
  btnCancel->setDefault(true);
  setTabOrder(ckBank1, ckBank2);
  setTabOrder(ckBank2, ckBank3);
  setTabOrder(ckBank3, ckBank4);
  setTabOrder(ckBank4, btnErase);
  setTabOrder(btnErase, btnCancel);
  setTabOrder(btnCancel, ckBank5);
  setTabOrder(ckBank5, ckBank6);
  setTabOrder(ckBank6, ckBank7);
  setTabOrder(ckBank7, ckBank8);
  btnCancel->setFocus();
}

QCheckBox* TfrmErase::BankBox(int n) const {
  switch (n) {
    case 1: return ckBank1;
    case 2: return ckBank2;
    case 3: return ckBank3;
    case 4: return ckBank4;
    case 5: return ckBank5;
    case 6: return ckBank6;
    case 7: return ckBank7;
    case 8: return ckBank8;
    default: return nullptr;
  }
}

bool TfrmErase::BankCounted(int n, int32_t flashSize) {
  return n <= 4 || flashSize > static_cast<int32_t>(kUpperBanksFrom);
}

void TfrmErase::FormCreate() {
  // The driver is asked afresh for every box: the main window hands its
  // current one to the image each time it is asked.
  for (int n = 1; n <= 4; ++n) BankBox(n)->setEnabled(activeFlasher_().SupportsSectorErase());
  for (int n = 5; n <= 8; ++n) BankBox(n)->setEnabled(BankCounted(n, activeFlasher_().FlashSize()));
}

TfrmErase::TErasePlan TfrmErase::PlanErase(int32_t flashSize, bool sectorErase,
                                           const std::array<bool, kBankCount>& checked) {
  TErasePlan plan;
  for (int n = 1; n <= kBankCount; ++n)
    if (BankCounted(n, flashSize) && checked[n - 1]) plan.total += kBankSize;
  const uint32_t whole = static_cast<uint32_t>(std::max<int32_t>(flashSize, 0));
  if (sectorErase && plan.total < whole) {
    for (int n = 1; n <= kBankCount; ++n)
      if (BankCounted(n, flashSize) && checked[n - 1])
        plan.ranges[plan.count++] = {static_cast<uint32_t>(n - 1) * kBankSize, kBankSize};
  } else {
    plan.ranges[plan.count++] = {0, whole};
  }
  return plan;
}

void TfrmErase::btnEraseClick() {
  if (erasing_) return;
  TAldraFlasher& flasher = activeFlasher_();
  TBoardUse board(flasher.PortAddress());
  const bool keepBackup = jobHost_ && BackupsEnabled();
  // Before the board is read: backups kept where another user could swap
  // them would be worse than none.
  if (keepBackup) RequireDataFolder("backups/");
  const auto erase = [&] {
    try {
      Erase(flasher, board, keepBackup);
    } catch (...) {
      // What the failure left may be told in a box that stays open for long.
      RunGuarded([&] { board.End(); });
      throw;
    }
  };
  if (eraseRunner_)
    eraseRunner_(erase);
  else
    erase();
  done(QDialog::Rejected);
}

void TfrmErase::Erase(TAldraFlasher& flasher, TBoardUse& board, bool keepBackup) {
  TEraseBracket bracket(*this, flasher);
  StartTiming();
  IFlashObserver* observer = bracket.Show("Erase Flash Memory", "Erasing flash memory...");

  flasher.CheckDetected();

  // The boxes are read once: what the bar counts is what gets erased, even
  // if a box is clicked while the erase lets events through.
  std::array<bool, kBankCount> checked{};
  for (int n = 1; n <= kBankCount; ++n) checked[n - 1] = BankBox(n)->isChecked();
  const TErasePlan plan = PlanErase(flasher.FlashSize(), flasher.SupportsSectorErase(), checked);

  std::unique_ptr<TBackupKeeper> keeper;
  std::unique_ptr<TWriteRecords> records;
  if (jobHost_ && plan.total != 0) {
    keeper = std::make_unique<TBackupKeeper>(*jobHost_);
    // What the erase clears is kept as the command line's erase keeps it:
    // each run of adjacent banks, or the whole chip.
    const auto flashSize = static_cast<uint32_t>(flasher.FlashSize());
    std::vector<int> banks;
    bool wholeChip = false;
    for (int i = 0; i < plan.count; ++i) {
      if (plan.ranges[i].size != kSlotSize) wholeChip = true;
      banks.push_back(static_cast<int>(plan.ranges[i].address / kSlotSize) + 1);
    }
    const std::vector<TFlashRange> ranges = RangesOfBanks(wholeChip ? std::vector<int>{} : banks, flashSize);
    if (keepBackup) {
      // What the erase clears, as its own phase; the erase then runs in
      // the framing it always ran in.
      const TFraming framing = flasher.Framing();
      TReadProof proof;
      proof.status = "Reading flash memory...";
      keeper->KeepRanges(flasher, ranges, "erase", "", proof);
      flasher.SetFraming(framing);
      observer->SetPosition(0);
      observer->SetStatus("Erasing flash memory...");
    }
    records = std::make_unique<TWriteRecords>(*jobHost_);
    records->Begin(flasher, ranges, "erase", "", *keeper, keepBackup);
  }

  observer->SetMax(static_cast<int32_t>(plan.total));
  // From the first erase command on, a stop may leave banks partly erased.
  if (jobHost_) jobHost_->SetChangingBoard(true);
  for (int i = 0; i < plan.count; ++i) flasher.EraseRange(plan.ranges[i].address, plan.ranges[i].size);
  // An erase is done only when the ranges read blank.
  observer->SetPosition(0);
  for (int i = 0; i < plan.count; ++i) flasher.VerifyErased(plan.ranges[i].address, plan.ranges[i].size);
  if (jobHost_) jobHost_->SetChangingBoard(false);
  if (records) records->End();
  if (keeper) keeper->MarkWritten();

  bracket.Hide();
  board.End();
  ShowNotice("Erase completed successfully in " + ElapsedTimeText() + RealPortTimeText());
}

void TfrmErase::reject() {
  if (erasing_) return;
  QDialog::reject();
}

void TfrmErase::closeEvent(QCloseEvent* event) {
  if (erasing_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TfrmErase::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized()) MinimizeApplication();
}

void TfrmErase::showEvent(QShowEvent* event) {
  // QDialog centres itself over its owner's window as it shows.
  QDialog::showEvent(event);
  btnCancel->setFocus();
}

}  // namespace aldrabm
