// SPDX-License-Identifier: GPL-3.0-or-later
// The bank list: its nodes made from the image, their descriptions looked up
// in the dictionary, and the banks of the selection.
#include <vector>

#include "bios_id/uBiosContents.h"
#include "ui/main/fMain.h"

namespace aldrabm {

void TfrmMain::RebuildBankList() {
  lvBanksModel->BeginUpdate();
  try {
    lvBanksModel->ClearNodes();
    const int slotHeight = lvBanks->SlotHeight();
    for (int k = 0; k < FImage->BankCount(); ++k) {
      TBankViewItem item;
      item.Bank = &FImage->GetBank(k);
      item.InfoText = item.Bank->GetInfoText();
      item.Description = item.Bank->GetDescription(*FDictionary);
      if (!item.Bank->IsEmpty())
        item.Contents = ContentsSummary(
            RecogniseContents(item.Bank->Data.Memory(), item.Bank->Data.Size(), *FDictionary));
      lvBanksModel->AppendNode(item, slotHeight);
    }
  } catch (...) {
    lvBanksModel->EndUpdate();
    lvBanks->clearSelection();
    throw;
  }
  lvBanksModel->EndUpdate();
  lvBanks->clearSelection();
}

// Goes through all rows because banks with the same digest share one dictionary entry, so a single
// rename can change several nodes.
void TfrmMain::RefreshDescriptions() {
  for (int row = 0; row < lvBanksModel->rowCount(); ++row) {
    const TBankViewItem* item = lvBanksModel->Record(row);
    if (!item || !item->Bank) continue;
    lvBanksModel->SetDescription(row, FDictionary->Lookup(item->Bank->GetDigest()));
  }
}

TFlashBank* TfrmMain::BankOfNode(const QModelIndex& node) const {
  if (!node.isValid()) return nullptr;
  const TBankViewItem* item = lvBanksModel->Record(node.row());
  return item ? item->Bank : nullptr;
}

TFlashBank* TfrmMain::SelectedBank() const {
  const std::vector<int> rows = lvBanks->SelectedRows();
  return rows.empty() ? nullptr : BankOfNode(lvBanksModel->index(rows.front(), 0));
}

// Also false when nothing is selected, so false alone does not prove there is a bank to work on.
bool TfrmMain::SelectionHasEmptyBank() const {
  for (TFlashBank* bank : SelectedBanks())
    if (bank->IsEmpty()) return true;
  return false;
}

int TfrmMain::SelectedCount() const { return lvBanks->SelectedCount(); }

std::vector<TFlashBank*> TfrmMain::SelectedBanks() const {
  std::vector<TFlashBank*> banks;
  for (int row : lvBanks->SelectedRows())
    if (TFlashBank* bank = BankOfNode(lvBanksModel->index(row, 0))) banks.push_back(bank);
  return banks;
}

void TfrmMain::SelectAllNodes() { lvBanks->selectAll(); }

}  // namespace aldrabm
