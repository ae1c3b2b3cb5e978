// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file dialogs and the text-entry box of the main window, behind a small
// seam: the window asks TFileDialog::Execute and InputQuery, which go to the
// installed IUserDialogs. The desktop program uses the Qt dialogs (the
// default); tests install their own and hand over file names and answers
// without any dialog.
#include <QString>
#include <cstdint>
#include <string>

class QFileDialog;
class QWidget;

namespace aldrabm {

// The options of a file dialog, as flags.
enum TFileDialogOption : uint32_t {
  ofHideReadOnly = 1u << 0,     // no read-only check box
  ofFileMustExist = 1u << 1,    // the chosen file must exist
  ofPathMustExist = 1u << 2,    // the folder of the chosen file must exist
  ofOverwritePrompt = 1u << 3,  // ask before a file is replaced
  ofEnableSizing = 1u << 4,     // the dialog can be resized
};

enum class TFileDialogKind { Open, Save };

// One file dialog, kept and reused for every call: it remembers the last file
// chosen and starts in its folder.
class TFileDialog {
 public:
  explicit TFileDialog(TFileDialogKind kind) : Kind(kind) {}

  TFileDialogKind Kind;
  // Pairs of description and patterns separated by "|":
  // "BIOS Files (*.bin)|*.bin|All Files (*.*)|*.*".
  std::string Filter;
  int FilterIndex = 1;     // 1-based choice shown first
  std::string DefaultExt;  // without the dot; appended when the name has none
  uint32_t Options = 0;
  std::string Title;
  // The chosen file as a full path, after Execute returned true.
  std::string FileName;

  // Shows the dialog through the installed seam; false when cancelled.
  bool Execute(QWidget* owner = nullptr);
};

class IUserDialogs {
 public:
  virtual ~IUserDialogs() = default;
  // Lets the user choose a file; on true the dialog's FileName holds it.
  virtual bool ExecuteFileDialog(TFileDialog& dialog, QWidget* owner) = 0;
  // A single-line text-entry box with a caption, a prompt (which may span
  // lines), OK and Cancel. On OK returns true with value set to the text.
  virtual bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value,
                          QWidget* owner) = 0;
};

// The Qt dialogs.
class TQtUserDialogs : public IUserDialogs {
 public:
  bool ExecuteFileDialog(TFileDialog& dialog, QWidget* owner) override;
  bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value,
                  QWidget* owner) override;
};

// Installs a seam (not owned) and returns the previous one; nullptr restores
// the Qt dialogs.
IUserDialogs* SetUserDialogs(IUserDialogs* dialogs);
IUserDialogs& CurrentUserDialogs();

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value,
                QWidget* owner = nullptr);

// The filter in Qt's notation: "BIOS Files (*.bin);;All Files (*)". "*.*"
// becomes "*", since a Qt pattern "*.*" would skip names without a dot.
QString QtFileFilter(const std::string& filter);
// Sets a Qt file dialog up as the dialog describes (mode, filters, suffix,
// overwrite question, start folder).
void ConfigureQtFileDialog(QFileDialog& qt, const TFileDialog& dialog);

}  // namespace aldrabm
