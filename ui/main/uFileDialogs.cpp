// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/uFileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QStringList>
#include <vector>

#include "base/uMessages.h"

namespace aldrabm {

namespace {

// Turns the program's own descriptions of file dialogs and text prompts into Qt dialogs and hands
// the answers back. Requests from TFileDialog::Execute and the free InputQuery pass through
// CurrentUserDialogs, which picks the object installed in this pointer or, while it is null, a
// built-in Qt one. On the Qt path ConfigureQtFileDialog translates the settings, then
// ExecuteFileDialog checks the choice itself and asks again until it passes or the user cancels.
// The caller's file name or text changes only on acceptance. The pointer is not owned, so an
// installed object must outlive its use.
IUserDialogs* g_dialogs = nullptr;

// Empty parts are kept, so descriptions and patterns stay in step: "A||B|*.b" gives four parts,
// and an empty text gives one empty part.
std::vector<std::string> SplitBars(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == '|') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

QStringList QtFilterList(const std::string& filter) {
  QStringList list;
  if (filter.empty()) return list;
  const std::vector<std::string> parts = SplitBars(filter);
  // Steps over whole pairs; a last description without patterns is dropped, so "A|*.a|B" yields
  // only the entry for A.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& p : QString::fromStdString(parts[i + 1]).split(QLatin1Char(';'), Qt::SkipEmptyParts))
      patterns << (p.trimmed() == QLatin1String("*.*") ? QStringLiteral("*") : p.trimmed());
    // Qt reads the patterns from the parentheses of the description.
    QString name = QString::fromStdString(parts[i]);
    // Only a closing parenthesis group at the end is replaced: "BIOS Files (*.bin)" with
    // "*.bin;*.rom" becomes "BIOS Files (*.bin *.rom)". A description without one gets a space
    // before the new group.
    const qsizetype open = name.lastIndexOf(QLatin1Char('('));
    if (open >= 0 && name.endsWith(QLatin1Char(')'))) name.truncate(open);
    else name += QLatin1Char(' ');
    list << name + QLatin1Char('(') + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return list;
}

}  // namespace

bool TFileDialog::Execute(QWidget* owner) { return CurrentUserDialogs().ExecuteFileDialog(*this, owner); }

// The caller can pass the returned pointer back later to undo the change; null stands for the Qt
// dialogs there too.
IUserDialogs* SetUserDialogs(IUserDialogs* dialogs) {
  IUserDialogs* previous = g_dialogs;
  g_dialogs = dialogs;
  return previous;
}

IUserDialogs& CurrentUserDialogs() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static TQtUserDialogs qt;
  return g_dialogs ? *g_dialogs : qt;
}

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value, QWidget* owner) {
  return CurrentUserDialogs().InputQuery(caption, prompt, value, owner);
}

QString QtFileFilter(const std::string& filter) { return QtFilterList(filter).join(QStringLiteral(";;")); }

void ConfigureQtFileDialog(QFileDialog& qt, const TFileDialog& dialog) {
  const bool open = dialog.Kind == TFileDialogKind::Open;
  qt.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  // AnyFile lets the user type a name that does not exist yet, which saving needs.
  qt.setFileMode(open && (dialog.Options & ofFileMustExist) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  // The overwrite question is the program's own message form (ExecuteFileDialog),
  // so its keys follow the same rules as every other question.
  qt.setOption(QFileDialog::DontConfirmOverwrite, true);
  qt.setSizeGripEnabled(dialog.Options & ofEnableSizing);
  if (!dialog.Title.empty()) qt.setWindowTitle(QString::fromStdString(dialog.Title));
  const QStringList filters = QtFilterList(dialog.Filter);
  qt.setNameFilters(filters);
  // The index counts from 1, so 2 selects filters.at(1); a value outside the list leaves Qt's own
  // choice.
  if (dialog.FilterIndex >= 1 && dialog.FilterIndex <= filters.size())
    qt.selectNameFilter(filters.at(dialog.FilterIndex - 1));
  qt.setDefaultSuffix(QString::fromStdString(dialog.DefaultExt));
  if (!dialog.FileName.empty()) {
    // A relative name is resolved against the working directory. The folder is set first because
    // selectFile then gets the bare name.
    const QFileInfo last(QString::fromStdString(dialog.FileName));
    qt.setDirectory(last.absolutePath());
    qt.selectFile(last.fileName());
  }
}

bool TQtUserDialogs::ExecuteFileDialog(TFileDialog& dialog, QWidget* owner) {
  // One dialog serves all rounds of the loop, so a refused choice brings it back as the user left
  // it.
  QFileDialog qt(owner);
  ConfigureQtFileDialog(qt, dialog);
  for (;;) {
    if (qt.exec() != QDialog::Accepted || qt.selectedFiles().isEmpty()) return false;
    const QFileInfo chosen(qt.selectedFiles().constFirst());
    // When folder and file are both missing, the message below speaks of the path.
    const bool folderMissing = (dialog.Options & ofPathMustExist) && !chosen.absoluteDir().exists();
    const bool fileMissing = (dialog.Options & ofFileMustExist) && !chosen.exists();
    // The question comes last in the chain, so it is asked only when the other checks passed and
    // the file exists.
    if (!folderMissing && !fileMissing && (dialog.Options & ofOverwritePrompt) && chosen.exists() &&
        !IsAffirmative(MessageDialog(chosen.fileName().toStdString() + " already exists.\r\nDo you want to replace it?",
                                     mkWarning, mbsYesNo)))
      continue;  // the dialog stays open for another name
    if (!folderMissing && !fileMissing) {
      // The full path is stored, so the next call with this dialog starts in the same folder.
      dialog.FileName = chosen.absoluteFilePath().toStdString();
      return true;
    }
    // The dialog stays open, as a dialog with these rules would.
    MessageDialog(chosen.absoluteFilePath().toStdString() + (folderMissing ? "\r\nPath does not exist." : "\r\nFile not found."),
                  mkWarning, mbsOK);
  }
}

bool TQtUserDialogs::InputQuery(const std::string& caption, const std::string& prompt, std::string& value,
                                QWidget* owner) {
  QInputDialog box(owner);
  box.setInputMode(QInputDialog::TextInput);
  box.setWindowTitle(QString::fromStdString(caption));
  QString text = QString::fromStdString(prompt);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  box.setLabelText(text);
  // The prompt names a digest, but texts are never read as markup.
  for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  box.setTextValue(QString::fromStdString(value));
  box.setOkButtonText(QStringLiteral("OK"));
  box.setCancelButtonText(QStringLiteral("Cancel"));
  // Cancel leaves value as it was. An emptied box closed with OK still returns true, so a caller
  // that needs text must check for an empty string.
  if (box.exec() != QDialog::Accepted) return false;
  value = box.textValue().toStdString();
  return true;
}

}  // namespace aldrabm
