// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/fContents.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace aldrabm {

TfrmContents::TfrmContents(QWidget* parent, const std::string& caption, const std::string& report)
    : QDialog(parent) {
  setObjectName(QStringLiteral("frmContents"));
  setWindowTitle(QString::fromStdString(caption));
  auto* layout = new QVBoxLayout(this);

  memReport = new QPlainTextEdit(this);
  memReport->setObjectName(QStringLiteral("memReport"));
  memReport->setReadOnly(true);
  // Read-only text still takes the focus for selecting and copying; the
  // keys it does not use (Return, Escape) go on to the dialog.
  memReport->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  memReport->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The report's columns line up in a fixed-pitch font only.
  memReport->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  memReport->setPlainText(QString::fromStdString(report));
  layout->addWidget(memReport);

  auto* buttons = new QDialogButtonBox(this);
  btnClose = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::AcceptRole);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  btnClose->setDefault(true);
  btnClose->setAutoDefault(true);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(buttons);

  // Room for the report's longest lines and about 24 of them.
  const QFontMetrics metrics(memReport->font());
  resize(metrics.horizontalAdvance(QLatin1Char('M')) * 72 + 40, metrics.lineSpacing() * 24 + 80);
}

}  // namespace aldrabm
