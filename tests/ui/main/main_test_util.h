// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A main window in a program folder of its own, answering every box through
// the scripted message sink, with the port floating unless a test attaches a
// virtual board.
#include <gtest/gtest.h>

#include <limits.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/uAtomicFile.h"
#include "base/uFormat.h"
#include "base/uScriptedMessages.h"
#include "port/uPortDriver.h"
#include "image/uFlashAldra.h"
#include "tests/support/env_scope.h"
#include "tests/support/temp_dir.h"
#include "ui/main/fMain.h"

namespace aldrabm::testing {

// The desktop program, which sits next to these tests in the build's bin folder.
inline std::string ProgramPath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "aldrabm";
  std::string exe(buf, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1) + "aldrabm";
}

using TTempDir = aldrabm::test::TempDir;

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetThousandsSeparator(",");
    previousPort_ = InstallPortBackend(nullptr);
  }

  void TearDown() override {
    window_.reset();
    InstallPortBackend(previousPort_);
  }

  // Creates the window (FormCreate runs); shown and active when asked, so
  // that focus and painting behave as on a desktop.
  TfrmMain& Open(bool show = true) {
    window_ = std::make_unique<TfrmMain>();
    if (show) {
      window_->show();
      QApplication::setActiveWindow(window_.get());
      QApplication::processEvents();
    }
    return *window_;
  }

  std::string Settings() const {
    const std::string name = home_.File("aldrabm.ini");
    return FileExists(name) ? ReadTextFile(name) : std::string();
  }

  void WriteSettings(const std::string& text) const { AtomicWriteFile(home_.File("aldrabm.ini"), text); }

  // Replaces the window's image by banks of the given data sizes (0: empty),
  // each filled with a pattern of its own, and rebuilds the list.
  void SetBanks(const std::vector<uint32_t>& sizes, bool modified = true) {
    TFlashImage& image = *window_->FImage;
    window_->lvBanksModel->ClearNodes();
    window_->FCopySource = nullptr;  // its bank goes
    image.Clear();
    for (size_t k = 0; k < sizes.size(); ++k) {
      TFlashBank& bank = image.InsertBank(static_cast<int>(k));
      if (sizes[k] == 0) continue;
      std::vector<uint8_t> bytes(sizes[k]);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + k * 31);
      bank.Data.Write(bytes.data(), bytes.size());
      bank.FileName = "bank" + std::to_string(k + 1) + ".bin";
    }
    image.Modified = modified;
    window_->RebuildBankList();
  }

  void Select(std::initializer_list<int> rows) {
    window_->lvBanks->clearSelection();
    for (int r : rows)
      window_->lvBanks->selectionModel()->select(window_->lvBanksModel->index(r, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  aldrabm::test::TFilesFolderScope home_;  // the program folder, as ALDRABM_HOME
  TScriptedMessages messages_;
  std::unique_ptr<TfrmMain> window_;

 private:
  IPortBackend* previousPort_ = nullptr;
};

}  // namespace aldrabm::testing
