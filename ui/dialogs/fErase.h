// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// fErase: the dialog that erases the board's flash without writing a BIOS,
// either chosen 256 KB banks or the whole chip.
//
// The dialog reaches the board only through the driver the main window names
// at that moment (ActiveFlasher), which it asks for afresh each time it needs
// one. An erase runs inside the Erase button's handler, with the progress
// window as the driver's observer; whatever way it ends, the progress window
// is hidden and the driver gets its idle observer back. A failed or aborted
// erase leaves the dialog open for another try; a successful one shows the
// completion notice and closes the dialog with the Cancel result.
//
// While an erase runs, pending events are let through at the driver's status
// and abort checks. The dialog then takes no input of its own: its buttons are
// disabled and Escape and the close box are refused, so no second erase can
// start inside the first and the dialog cannot vanish under it.
//
// Given a job host (the main window's), an erase first keeps what it will
// clear, read proven, in the backup folder, and records itself among the
// writes to the board, as every erase of the command line does; an erase
// whose backup cannot be stored is refused before the board is touched.
#include <QDialog>
#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <utility>

class QCheckBox;
class QLabel;
class QPushButton;

namespace aldrabm {

class IFlashObserver;
class IJobHost;
class TAldraFlasher;
class TBoardUse;

// The main window's ActiveFlasher(): the current board driver; raises (with
// its own message) while no driver is known.
using TActiveFlasher = std::function<TAldraFlasher&()>;

class TfrmErase : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kBankCount = 8;
  static constexpr uint32_t kBankSize = 0x40000;    // one box stands for 256 KB
  static constexpr uint32_t kUpperBanksFrom = 0x100000;  // boxes 5 to 8 need more flash than this

  // `owner` is the main window: the dialog is centred over it, and the
  // progress window disables it while an erase runs. `idleObserver` is what
  // the driver reports to between operations and gets back after every
  // erase; nullptr means the owner itself when it is an observer, else none
  // (the driver then keeps a do-nothing observer of its own). Runs FormCreate,
  // which raises when `activeFlasher` does.
  TfrmErase(QWidget* owner, TActiveFlasher activeFlasher, IFlashObserver* idleObserver = nullptr);
  ~TfrmErase() override;

  // ---- controls
  QLabel* Image1 = nullptr;
  QLabel* Label1 = nullptr;
  QCheckBox* ckBank1 = nullptr;
  QCheckBox* ckBank2 = nullptr;
  QCheckBox* ckBank3 = nullptr;
  QCheckBox* ckBank4 = nullptr;
  QCheckBox* ckBank5 = nullptr;
  QCheckBox* ckBank6 = nullptr;
  QCheckBox* ckBank7 = nullptr;
  QCheckBox* ckBank8 = nullptr;
  QPushButton* btnErase = nullptr;
  QPushButton* btnCancel = nullptr;

  // The host of the backup and the record of every erase; nullptr (the
  // default): the erase alone, nothing kept or recorded.
  void SetJobHost(IJobHost* host) { jobHost_ = host; }
  // What each erase runs inside: the runner calls `erase` (the work on the
  // board, once it is in use, to the completion notice; the progress window
  // gone and the board free whatever way it ends) and may tell how one that
  // failed left the board, inside the handler of its failure. nullptr (the default): the erase alone. The
  // job host hears when the board is being changed (SetChangingBoard).
  using TEraseRunner = std::function<void(const std::function<void()>& erase)>;
  void SetEraseRunner(TEraseRunner runner) { eraseRunner_ = std::move(runner); }

  // Box n (1 to 8); nullptr for any other number.
  QCheckBox* BankBox(int n) const;

  // Erases what the boxes choose (the Erase button's handler). Raises what
  // the driver raises (the silent abort after an abort or a board that is not
  // there); the button runs it through the application's error display. Does
  // nothing while an erase runs.
  void btnEraseClick();

  // An erase is running inside btnEraseClick.
  bool Erasing() const { return erasing_; }

  // The erase plan of a driver with the given capabilities and box states:
  // the (address, size) ranges EraseRange gets, in order, and the bar maximum.
  struct TEraseRange {
    uint32_t address;
    uint32_t size;
    bool operator==(const TEraseRange&) const = default;
  };
  struct TErasePlan {
    uint32_t total = 0;
    std::array<TEraseRange, kBankCount> ranges{};
    int count = 0;
  };
  static TErasePlan PlanErase(int32_t flashSize, bool sectorErase, const std::array<bool, kBankCount>& checked);

 public slots:
  // Escape, the Cancel button and the close box end here; refused while an
  // erase runs.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // A minimize request minimizes the whole application.
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  class TEraseBracket;
  void CreateControls();
  // Sets the boxes' enabled state from the current driver.
  void FormCreate();
  // One erase on the board in use, from the progress window to the
  // completion notice.
  void Erase(TAldraFlasher& flasher, TBoardUse& board, bool keepBackup);
  // Box n takes part in an erase with a flash of this size.
  static bool BankCounted(int n, int32_t flashSize);

  TActiveFlasher activeFlasher_;
  QPointer<QWidget> owner_;
  IFlashObserver* idleObserver_ = nullptr;
  IJobHost* jobHost_ = nullptr;
  TEraseRunner eraseRunner_;
  bool erasing_ = false;
};

}  // namespace aldrabm
