// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window with a virtual board attached, file dialogs and the
// text-entry box answered by the test, and BIOS files built in the window's
// temporary folder.
#include <gtest/gtest.h>

#include <QAction>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "base/uAtomicFile.h"
#include "image/uFlashAldra.h"
#include "sim/uVirtualBoard.h"
#include "tests/support/image_builders.h"
#include "tests/ui/main/main_test_util.h"
#include "ui/main/uFileDialogs.h"

namespace aldrabm::testing {

// Answers file dialogs and text-entry boxes from queues; an empty queue
// cancels. Records what each dialog was set up with.
class TScriptedDialogs : public IUserDialogs {
 public:
  TScriptedDialogs() : previous_(SetUserDialogs(this)) {}
  ~TScriptedDialogs() override { SetUserDialogs(previous_); }
  TScriptedDialogs(const TScriptedDialogs&) = delete;
  TScriptedDialogs& operator=(const TScriptedDialogs&) = delete;

  struct TFileCall {
    TFileDialogKind kind;
    std::string filter;
    std::string defaultExt;
    uint32_t options;
  };
  struct TInputCall {
    std::string caption, prompt, initial;
  };

  void ChooseFile(const std::string& name) { files_.push_back(name); }
  void EnterText(const std::string& text) { inputs_.push_back({true, text}); }
  void CancelInput() { inputs_.push_back({false, {}}); }

  bool ExecuteFileDialog(TFileDialog& dialog, QWidget*) override {
    fileCalls.push_back({dialog.Kind, dialog.Filter, dialog.DefaultExt, dialog.Options});
    if (files_.empty()) return false;
    dialog.FileName = files_.front();
    files_.pop_front();
    return true;
  }

  bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value, QWidget*) override {
    inputCalls.push_back({caption, prompt, value});
    if (inputs_.empty()) return false;
    const auto [ok, text] = inputs_.front();
    inputs_.pop_front();
    if (ok) value = text;
    return ok;
  }

  std::vector<TFileCall> fileCalls;
  std::vector<TInputCall> inputCalls;

 private:
  IUserDialogs* previous_;
  std::deque<std::string> files_;
  std::deque<std::pair<bool, std::string>> inputs_;
};

using aldrabm::test::Concat;
using aldrabm::test::kBlock;

// One BIOS image of `blocks` blocks, every byte of block b (seed + b) & 0xFF,
// its signatures at its start and end unless asked otherwise.
inline std::vector<uint8_t> BiosImage(int blocks, uint8_t seed, bool signatures = true) {
  return aldrabm::test::BiosBytes(blocks, signatures && blocks > 0 ? std::set<int>{blocks - 1} : std::set<int>{}, signatures, seed);
}

class CommandsTest : public MainWindowTest {
 protected:
  void TearDown() override {
    if (window_) window_->SuspendAutoDetect();
    MainWindowTest::TearDown();
    InstallPortBackend(nullptr);
  }

  // A window whose detector found the board (the image is made anew for its
  // flash size); the detection timer is stopped so that no tick runs unasked.
  TfrmMain& OpenWithBoard(TVirtualBoard& board, bool show = false) {
    InstallPortBackend(&board);
    TfrmMain& w = Open(show);
    w.SuspendAutoDetect();
    EXPECT_TRUE(w.DetectBoard());
    w.actImageNewExecute();
    return w;
  }

  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string path = home_.File(name);
    AtomicWriteFile(path, bytes.data(), bytes.size());
    return path;
  }

  // Triggers an action as the user would: only when its enabling rule lets it.
  void Trigger(QAction* action) {
    window_->UpdateActions();
    ASSERT_TRUE(action->isEnabled()) << action->objectName().toStdString();
    action->trigger();
  }

  bool Enabled(QAction* action) {
    window_->UpdateActions();
    return action->isEnabled();
  }

  // The size classes of the image's banks, in list order.
  std::vector<TBankSizeClass> Classes() const {
    std::vector<TBankSizeClass> c;
    for (int k = 0; k < window_->FImage->BankCount(); ++k) c.push_back(window_->FImage->GetBank(k).SizeClass());
    return c;
  }

  // Like SetBanks, but each bank holds a BIOS image of that many 256 KB
  // blocks (0: empty), signatures included, so that it survives a reload.
  void SetBiosBanks(const std::vector<int>& blocks, bool modified = true) {
    std::vector<uint32_t> sizes;
    for (int b : blocks) sizes.push_back(static_cast<uint32_t>(b) * kBlock);
    SetBanks(sizes, modified);
    for (size_t k = 0; k < blocks.size(); ++k) {
      if (blocks[k] == 0) continue;
      TFlashBank& bank = window_->FImage->GetBank(static_cast<int>(k));
      const std::vector<uint8_t> bytes = BiosImage(blocks[k], static_cast<uint8_t>(0x10 * (k + 1)));
      bank.Data = TMemoryStream(bytes);
    }
    window_->FImage->Modified = modified;
    window_->RebuildBankList();
  }

  std::vector<std::string> Messages() const { return messages_.Texts(); }

  TScriptedDialogs dialogs_;
};

}  // namespace aldrabm::testing
