#pragma once
// A main window in a program folder of its own, answering every box through
// the scripted message sink, with the port floating unless a test attaches a
// virtual board.
#include <gtest/gtest.h>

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
#include "ui/main/fMain.h"

namespace aldrabm::testing {

// A folder of its own under the system's temporary folder, removed at the end.
class TTempDir {
 public:
  TTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "aldrabm-ui-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("ALDRABM_HOME");
    oldHome_ = old ? std::make_unique<std::string>(old) : nullptr;
    setenv("ALDRABM_HOME", home_.Path().c_str(), 1);
    SetThousandsSeparator(",");
    previousPort_ = InstallPortBackend(nullptr);
  }

  void TearDown() override {
    window_.reset();
    InstallPortBackend(previousPort_);
    if (oldHome_) setenv("ALDRABM_HOME", oldHome_->c_str(), 1);
    else unsetenv("ALDRABM_HOME");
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

  TTempDir home_;
  TScriptedMessages messages_;
  std::unique_ptr<TfrmMain> window_;

 private:
  std::unique_ptr<std::string> oldHome_;
  IPortBackend* previousPort_ = nullptr;
};

}  // namespace aldrabm::testing
