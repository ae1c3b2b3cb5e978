// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// fContents: what a bank holds, the recogniser's report as the command line's
// identify prints it, in a read-only box of fixed-pitch text that can be
// selected and copied. Escape, Return and Close close it.
#include <QDialog>
#include <string>

class QPlainTextEdit;
class QPushButton;

namespace aldrabm {

class TfrmContents : public QDialog {
  Q_OBJECT

 public:
  TfrmContents(QWidget* parent, const std::string& caption, const std::string& report);

  QPlainTextEdit* memReport = nullptr;
  QPushButton* btnClose = nullptr;
};

}  // namespace aldrabm
