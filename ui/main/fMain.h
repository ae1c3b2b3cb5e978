// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: the program's only top-level window. It owns the image being
// edited, the BIOS dictionary and the board detector for the whole run, shows
// the banks in a list, offers the commands as actions on picture buttons and a
// pop-up menu, keeps the port address and the board model in the settings file,
// and is the board drivers' progress observer whenever no progress window is up.
//
// Like a form of the old class library, its controls and fields are public: the
// command handlers of the other units and the tests reach them by name.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bios_id/uBiosDictionary.h"
#include "chip/uDetectAldra.h"
#include "chip/uFlashObserver.h"
#include "image/uFlashAldra.h"
#include "ui/main/uBankList.h"
#include "ui/main/uDrawGray.h"
#include "ui/main/uFileDialogs.h"
#include "ui/main/uPictureButton.h"

namespace aldrabm {

class TfrmMD5Manager;
struct TBackupEntry;
struct TRescueRecord;
struct TWriteRecord;

class TfrmMain : public QWidget, public IFlashObserver {
  Q_OBJECT

 public:
  // Builds the controls and runs FormCreate.
  explicit TfrmMain(QWidget* parent = nullptr);
  ~TfrmMain() override;

  // ---- fields
  std::unique_ptr<TFlashImage> FImage;
  std::unique_ptr<TBiosDictionary> FDictionary;
  std::unique_ptr<TAldraFlashDetector> FDetector;
  // The bank marked by Copy, or none. The mark follows that bank as others
  // come and go around it, and every command that takes a bank out of the
  // image drops the mark with it, so Paste never takes a different bank.
  TFlashBank* FCopySource = nullptr;
  // The marked bank's current index, or -1 when no bank is marked.
  int32_t CopySourceIndex() const;

  // ---- controls, in the order of the layout
  QGroupBox* gbImage = nullptr;
  TPictureButton* btnImageNew = nullptr;
  TPictureButton* btnImageOpen = nullptr;
  TPictureButton* btnImageSave = nullptr;
  TPictureButton* SpeedButton1 = nullptr;  // MD5
  QLabel* Label2 = nullptr;
  QComboBox* ddCorvanePortAddress = nullptr;
  QGroupBox* gbCorvane = nullptr;
  TPictureButton* btnCorvaneRead = nullptr;
  TPictureButton* btnCorvaneFlash = nullptr;
  TPictureButton* btnCorvaneErase = nullptr;
  TPictureButton* btnCorvaneVerify = nullptr;
  TPictureButton* btnCorvaneInfo = nullptr;
  QLabel* Label1 = nullptr;
  QComboBox* ddCorvaneType = nullptr;
  QGroupBox* gbBank = nullptr;
  TPictureButton* btnBankOpen = nullptr;
  TPictureButton* btnBankSave = nullptr;
  TPictureButton* btnBankClear = nullptr;
  TPictureButton* btnBankCopy = nullptr;
  TPictureButton* btnBankPaste = nullptr;
  TPictureButton* btnBankFlash = nullptr;
  TPictureButton* btnBankVerify = nullptr;
  QLabel* imgPro = nullptr;
  // Flash writes only what differs from what the board holds ([Flash]
  // SkipUnchanged of aldrabm.ini).
  QCheckBox* chkSkipUnchanged = nullptr;
  // Opens the History window (actHistory).
  QPushButton* btnHistory = nullptr;
  QLabel* lblStatus = nullptr;
  TBankListView* lvBanks = nullptr;
  TBankListModel* lvBanksModel = nullptr;
  QMenu* popBank = nullptr;

  // ---- actions, in list order (ActionList1)
  QAction* actImageNew = nullptr;
  QAction* actImageOpen = nullptr;
  QAction* actImageSave = nullptr;
  QAction* actBankOpen = nullptr;
  QAction* actBankSave = nullptr;
  QAction* actCorvaneRead = nullptr;
  QAction* actBankCopy = nullptr;
  QAction* actBankPaste = nullptr;
  QAction* actBankClear = nullptr;
  QAction* actCorvaneFlash = nullptr;
  QAction* actCorvaneErase = nullptr;
  QAction* actCorvaneVerify = nullptr;
  QAction* actCorvaneInfo = nullptr;
  QAction* actBankFlash = nullptr;
  QAction* actBankVerify = nullptr;
  QAction* actMD5 = nullptr;
  QAction* actBankRename = nullptr;
  QAction* actBankSelectAll = nullptr;
  std::vector<QAction*> ActionList1;
  // Beside the described actions, with enabling rules of their own
  // (UpdateBoardViewActions): the bank's bytes, what they hold (Contents),
  // the bytes against the board or a file, and the History window.
  QAction* actBankView = nullptr;
  QAction* actBankContents = nullptr;
  QAction* actBankCompareBoard = nullptr;
  QAction* actBankCompareFile = nullptr;
  QAction* actHistory = nullptr;
  // The category of an action ("Image", "Bank", "Corvane").
  static QString ActionCategory(const QAction* action);

  // ---- other components
  TImageList imgButtonsEnabled{QSize(16, 16)};
  TImageList imgButtonsDisabled{QSize(16, 16)};
  QTimer* tmrAutoDetect = nullptr;
  // The file dialogs of the image and bank commands, reused for every call.
  TFileDialog dlgOpenBIOS{TFileDialogKind::Open};
  TFileDialog dlgSaveBIOS{TFileDialogKind::Save};

  // ---- IFlashObserver (fMainStatus.cpp)
  void SetMax(int32_t value) override;
  void SetPosition(int32_t value) override;
  // Shows the text in the status line, then lets pending events through.
  void SetStatus(const std::string& text) override;
  void StepBy(int32_t value) override;
  // Lets pending events through; never aborts.
  void CheckAbort() override;
  // Empties the status line.
  void ResetProgress() override;

  // ---- operations for the commands
  // The detector's current driver, also handed to the image; EAldraError
  // "No flasher" while no detection has run yet.
  TAldraFlasher& ActiveFlasher();
  // Hands the detector's current driver to the image and tells whether the
  // board found last may be used by the chip commands. Never raises.
  bool ProDetected() noexcept;
  // One detection; true (and the image gets the driver) for results 2 and 3.
  bool DetectBoard();
  // The last detection found a board. The detector keeps the code of the
  // last board found when none answers, so a board pulled off the port would
  // otherwise keep the chip commands open.
  bool BoardAnswers() const { return boardAnswers_; }
  // What the status line says of a stored Port that is not a port address
  // (empty when it is one); it stays in front of the detection's text until
  // the port box is next applied.
  std::string PortWarning;
  // What the status line says of an opened file that holds no image in the
  // boards' format; it stays in front of the detection's text while that
  // file's image is unchanged.
  std::string ForeignFileNote;
  // What the status line says of a board that did not prove the fast
  // framing (empty when it did, or no proof has run since it was found).
  std::string FramingNote;
  // The sentences that stay in front of the detection's text.
  std::string StatusNotes() const;
  // What the last chip command had to say besides its notice (where its
  // backups went, how much a verify found different); it stays in front of
  // the detection's text until the next command that works the board.
  std::string JobNote;
  // Sets JobNote and shows it in the status line at once.
  void ShowJobNote(const std::string& text);
  // What the command a termination signal stopped left ("The write was
  // stopped: the board may be left partly erased or programmed. The backup
  // of ... holds what it had.", "Read stopped: the image was not changed.");
  // the debug log gets it, as nobody may be there to read a notice. Empty
  // while no signal stopped a command.
  std::string SignalStopText;
  // Sets the framing the driver reads with for Read and Verify, as the
  // command line does: the Framing setting, and with auto the fast framing
  // only once the board has proven it since it was last found (the proof
  // runs once, over the whole flash, inside the command's own board use).
  void ChooseReadFraming(TAldraFlasher& flasher);
  // The proof no longer holds: the board was lost, another one found, or a
  // new detection asked for. The driver proven last reads described again.
  void ForgetFramingProof();
  // The detection timer's status text for the board the last detection found
  // (or did not find).
  std::string DetectionStatusText();
  void SuspendAutoDetect();
  void ResumeAutoDetect();
  // The program folder followed by "bios.ini".
  std::string DictionaryFileName() const;
  // Frees the current image and adopts the new one.
  void ReplaceImage(std::unique_ptr<TFlashImage> image);
  // Copies the model list's selection (0 to 3) into the detector; no selection
  // leaves the detector's model alone.
  void ApplyBoardModel();
  void BuildButtonGlyphs();
  void AssignButtonGlyphs(QObject* component);

  // ---- the bank list (fMainBankList.cpp)
  // Remakes all nodes from the image; nothing is selected afterwards.
  void RebuildBankList();
  // Looks every node's description up again; selection and heights stay.
  void RefreshDescriptions();
  TFlashBank* BankOfNode(const QModelIndex& node) const;
  // The bank of the first selected node in list order; nullptr when none.
  TFlashBank* SelectedBank() const;
  bool SelectionHasEmptyBank() const;
  int SelectedCount() const;
  // The banks of the selected nodes, top to bottom.
  std::vector<TFlashBank*> SelectedBanks() const;
  void SelectAllNodes();

  // ---- enabling rules
  // Evaluates every action's rule in list order. Runs whenever the event loop
  // is about to wait and once in FormCreate; a long loop that pumps events
  // itself calls it where the buttons must follow.
  void UpdateActions();
  void actImageNewUpdate(QAction* sender);
  void actImageSaveUpdate(QAction* sender);
  void actMD5Update(QAction* sender);
  void actBankOpenUpdate(QAction* sender);
  void MultiBankNotEmptyUpdate(QAction* sender);
  void MultiBankUpdate(QAction* sender);
  void SingleBankNotEmptyUpdate(QAction* sender);
  void actBankPasteUpdate(QAction* sender);
  void actBankFlashUpdate(QAction* sender);
  void ProDetectedSelBankNotEmptyUpdate(QAction* sender);
  void ProDetectedUpdate(QAction* sender);
  void ProDetectedNotEmptyUpdate(QAction* sender);

  // ---- image and bank commands (fMainImageCommands.cpp)
  // True when the current image may be dropped: saved, needing no save, or the
  // user chose not to save it.
  bool QuerySaveImage();
  // True when the image was written to the file the user chose.
  bool SaveImageAs();
  // Writes the selected banks, top to bottom, into one file; true when written.
  bool SaveSelectedBanks();
  // Places the BIOS in source (read from its start) at the one selected bank
  // under the placement rules, asking before banks with data are replaced.
  // True when the banks were replaced; false after a refused placement or a
  // declined question. wholeImage: the bytes are one image as they stand (a
  // small image filled to its bank), not split at the image signatures.
  bool LoadIntoSelectedBank(const TMemoryStream& source, const std::string& fileName, bool wholeImage = false);

  // ---- handlers (fMainImageCommands.cpp; actMD5Execute in fMainMD5Command.cpp)
  void actImageNewExecute();
  // A new image of empty banks, asking nothing (start-up).
  void NewImage();
  // Closes the window for a termination signal: nothing is asked (nobody may
  // be there to answer), an unsaved image is dropped.
  void CloseForSignal();
  void actMD5Execute();
  // Shows the dictionary editor modally and returns its result; tests replace
  // it to work the editor without a modal loop.
  static std::function<int(TfrmMD5Manager&)> MD5FormRunner;
  void actImageOpenExecute();
  void actImageSaveExecute();
  void actBankOpenExecute();
  void actBankSaveExecute();
  void actBankClearExecute();
  void actBankCopyExecute();
  void actBankPasteExecute();
  void actBankRenameExecute();
  void actBankSelectAllExecute();

  // ---- chip commands and detection (fMainChipCommands.cpp)
  void actCorvaneReadExecute();
  void actBankFlashExecute();
  void actCorvaneFlashExecute();
  void actBankVerifyExecute();
  void actCorvaneVerifyExecute();
  // Opens the erase dialog, which runs any erase itself.
  void actCorvaneEraseExecute();
  void actCorvaneInfoExecute();
  // Stores the check box's state as [Flash] SkipUnchanged.
  void chkSkipUnchangedClick();

  // ---- writes of kept files and compares, for the backup history and the
  // start-up notice (fMainChipCommands.cpp). Each works the board inside the
  // progress bracket by the rules of every write: what the range held is kept
  // first (unless [Backup] Enabled=0), the write is recorded, only what
  // differs is written, the range is verified, then a notice.
  // Writes the backup back where it came from, without asking.
  void RestoreBackup(const TBackupEntry& entry);
  // Loads the backup's bytes, checked, as a new image with the bytes at their
  // flash address, after asking to save a changed image.
  void OpenBackupAsImage(const TBackupEntry& entry);
  // Writes the file of an earlier write to where it went then.
  void WriteFileAgain(const TWriteRecord& record);
  // Reads what the board holds at [address, address + expected.size()), every
  // differing byte read until three reads agree. False when the user aborted
  // or the board did not answer (its message was shown).
  bool CompareWithBoard(const std::vector<uint8_t>& expected, uint32_t address, std::vector<uint8_t>& actual);
  // Writes a rescue file back whole, after checking it is what was saved.
  void WriteBackRescue(const TRescueRecord& record);

  // ---- the History window, the unfinished write and the hex view
  // (fMainBoardViews.cpp)
  void CreateBoardViewControls(const QFont& font);
  void UpdateBoardViewActions();
  void actBankViewExecute();
  void actBankContentsExecute();
  void actBankCompareBoardExecute();
  void actBankCompareFileExecute();
  void actHistoryExecute();
  void CompareBackupWithBoard(const TBackupEntry& entry);
  // Once a board is found: a write to it that began and never ended is told,
  // once per board and run, with the choice to restore or write it again.
  void TellUnfinishedWrites();

  // One probe of the board, its result in the status line and imgPro.
  void tmrAutoDetectTimer();
  void ddCorvanePortAddressExit();
  // The key filter of the port box: true when the typed character may reach
  // the box (Backspace, Tab, Enter, Escape, 0-9, A-F, a-f). Enter also runs
  // ddCorvanePortAddressExit.
  bool ddCorvanePortAddressKeyPress(QChar key);
  void ddCorvaneTypeExit();

  // Connects an action to its command handler through the application's error
  // display.
  void ConnectAction(QAction* action, void (TfrmMain::*handler)());

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  using TUpdateRule = void (TfrmMain::*)(QAction*);
  void CreateControls();
  void CreateActions();
  QAction* NewAction(const char* name, const char* category, const char* caption, TUpdateRule rule);
  TPictureButton* NewButton(QWidget* parent, const char* name, int left, QAction* action, int tag);
  void FormCreate();
  // Saves the dictionary when it has changed; raises when it cannot.
  void FormClose();
  void PumpEvents(bool force);

  // Word-wraps the status line upwards from the window's bottom edge so that
  // its whole text shows.
  void PlaceStatus();

  std::vector<TUpdateRule> updateRules_;
  // The boards whose unfinished write was told in this run.
  std::vector<std::string> toldUnfinished_;
  // The board and the state of the backup index when they were last looked
  // at for an unfinished write.
  std::string unfinishedChecked_;  // parallel to ActionList1; nullptr: no rule
  std::chrono::steady_clock::time_point lastPump_{};
  bool centred_ = false;
  bool closingForSignal_ = false;
  bool boardAnswers_ = false;
  // The board the framing was proven on (its driver and port), and what the
  // proof decided; nullptr: none since it was last found.
  TAldraFlasher* framingBoard_ = nullptr;
  int32_t framingPort_ = 0;
  TFraming provenFraming_ = TFraming::Described;
  const TFlashImage* foreignImage_ = nullptr;  // the image ForeignFileNote speaks of
};

// Suspends the detection timer for a command and restarts it when the command
// ends, whatever the outcome.
class TResumeAutoDetectAtEnd {
 public:
  explicit TResumeAutoDetectAtEnd(TfrmMain& window) : window_(window) { window_.SuspendAutoDetect(); }
  ~TResumeAutoDetectAtEnd() { window_.ResumeAutoDetect(); }
  TResumeAutoDetectAtEnd(const TResumeAutoDetectAtEnd&) = delete;
  TResumeAutoDetectAtEnd& operator=(const TResumeAutoDetectAtEnd&) = delete;

 private:
  TfrmMain& window_;
};

// Reads a port box text as the Port setting is read (ParsePortText); 0x378
// when it is not a port address.
int32_t PortAddressOfText(const std::string& text);

// Reads FlashType as a decimal integer; 0 when it is not one.
int FlashTypeOfText(const std::string& text);

}  // namespace aldrabm
