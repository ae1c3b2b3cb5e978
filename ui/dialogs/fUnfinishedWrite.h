// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// fUnfinishedWrite: the notice the desktop program shows at start when a
// write to the board it found began and never ended (stopped, failed, killed,
// power cut): the board may be partly written. It says so in the words the
// command line uses (UnfinishedWriteText) and offers what can be done now:
// write back the backup of what the range held before, write the same file
// again, or leave it for later.
//
// It looks as the program's message form looks (its font, icon, margins and
// button metrics, ui/dialogs/uDialogs.h), with buttons of its own, since the
// seam's button table has no such answers.
#include <QDialog>
#include <functional>

#include "jobs/uHistory.h"

class QLabel;
class QPushButton;

namespace aldrabm {

enum class TUnfinishedChoice { Restore, WriteAgain, Later };

class TfrmUnfinishedWrite : public QDialog {
  Q_OBJECT

 public:
  TfrmUnfinishedWrite(QWidget* parent, const TUnfinishedWrite& write);

  QLabel* Image = nullptr;
  QLabel* Message = nullptr;
  // Restore is enabled only while the backup is there; Write again neither
  // for an erase (it had no file) nor when its file is gone. Later is the
  // default while Restore is disabled, and what Escape and the close box give.
  QPushButton* btnRestore = nullptr;
  QPushButton* btnWriteAgain = nullptr;
  QPushButton* btnLater = nullptr;

  // What the user chose; Later until a button says otherwise.
  TUnfinishedChoice Choice() const { return choice_; }

 public slots:
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Choose(TUnfinishedChoice choice);
  TUnfinishedChoice choice_ = TUnfinishedChoice::Later;
};

// Shows the notice modally over parent and returns the choice.
TUnfinishedChoice AskAboutUnfinishedWrite(QWidget* parent, const TUnfinishedWrite& w);

// The tests' seam: while a hook is set, AskAboutUnfinishedWrite builds the
// notice as ever but hands it to the hook instead of showing it; the hook
// answers as a user would (clicking a button, which does nothing while it is
// disabled), and the notice's choice is returned. Returns the previous hook.
using TUnfinishedWriteHook = std::function<void(TfrmUnfinishedWrite& notice)>;
TUnfinishedWriteHook SetUnfinishedWriteHook(TUnfinishedWriteHook hook);

}  // namespace aldrabm
