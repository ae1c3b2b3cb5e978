// SPDX-License-Identifier: GPL-3.0-or-later
// The MD5 command: the dictionary editor on a copy of the entries, applied and
// saved at once only when the editor ends with OK and reports changes.
#include "base/uMessages.h"
#include "ui/dialogs/fMD5Manager.h"
#include "ui/main/fMain.h"

namespace aldrabm {

std::function<int(TfrmMD5Manager&)> TfrmMain::MD5FormRunner = [](TfrmMD5Manager& form) { return form.exec(); };

void TfrmMain::actMD5Execute() {
  // The detection timer keeps running while the editor is open.
  TDictionaryEntries copy = FDictionary->Entries();
  TfrmMD5Manager form(this);
  form.SetEntries(copy);
  if (TFlashBank* bank = SelectedBank()) form.FocusDigest(bank->GetDigest());
  const int result = MD5FormRunner(form) == QDialog::Accepted ? mrOk : mrCancel;
  if (IsAffirmative(result) && form.Modified) {
    FDictionary->SetEntries(copy);
    FDictionary->Modified = true;
    FDictionary->SaveToFile(DictionaryFileName());
  }
  RefreshDescriptions();
}

}  // namespace aldrabm
