// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/uMD5Model.h"

#include <utility>

#include "ui/dialogs/uAppGuard.h"

namespace aldrabm {

// Holds the dictionary rows and wraps every change in the signals Qt expects, so attached views
// follow. An edit takes a detour: setData passes the typed text to the handler and leaves rows_
// alone, and the cell changes only when the owner calls back, for example through SetRow.
TDictionaryModel::TDictionaryModel(QObject* parent, TEditHandler onEdit)
    : QAbstractTableModel(parent), onEdit_(std::move(onEdit)) {}

void TDictionaryModel::Reset(std::vector<TDictionaryItem> items) {
  beginResetModel();
  rows_ = std::move(items);
  endResetModel();
}

void TDictionaryModel::SetRow(int row, TDictionaryItem item) {
  // at() throws for a bad row before anything is changed or signalled.
  rows_.at(static_cast<size_t>(row)) = std::move(item);
  emit dataChanged(index(row, kDescriptionColumn), index(row, kDigestColumn));
}

int TDictionaryModel::Append(TDictionaryItem item) {
  const int row = static_cast<int>(rows_.size());
  // Announced before the vector grows; the new row's index is the old size.
  beginInsertRows({}, row, row);
  rows_.push_back(std::move(item));
  endInsertRows();
  return row;
}

void TDictionaryModel::Remove(int row) {
  // The row must exist: neither this call nor erase checks it here.
  beginRemoveRows({}, row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
}

// order must name each row exactly once. Items are moved out as they are placed, so a repeated
// index would pick up an already emptied item.
void TDictionaryModel::Reorder(const std::vector<size_t>& order) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<int> newRow(rows_.size());
  std::vector<TDictionaryItem> sorted;
  sorted.reserve(rows_.size());
  for (size_t i = 0; i < order.size(); ++i) {
    // The inverse of order, needed to move indexes: order {2, 0, 1} gives newRow {1, 2, 0}, so the
    // old row 0 is now row 1.
    newRow[order[i]] = static_cast<int>(i);
    sorted.push_back(std::move(rows_[order[i]]));
  }
  rows_ = std::move(sorted);
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  for (const QModelIndex& i : from) to.append(index(newRow[static_cast<size_t>(i.row())], i.column()));
  changePersistentIndexList(from, to);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int TDictionaryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TDictionaryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant TDictionaryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const TDictionaryItem& item = rows_[static_cast<size_t>(index.row())];
  const std::string& text = index.column() == kDescriptionColumn ? item.Description : item.Digest;
  // The placeholder is for display only; the edit role returns the real, empty text, so an editor
  // does not open with the placeholder in it.
  if (role == Qt::DisplayRole) return text.empty() ? QString::fromLatin1(kNoneText) : QString::fromStdString(text);
  if (role == Qt::EditRole) return QString::fromStdString(text);
  return {};
}

QVariant TDictionaryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
    return section == kDescriptionColumn ? QStringLiteral("Description") : QStringLiteral("MD5 Checksum");
  return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TDictionaryModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

bool TDictionaryModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid()) return false;
  RunGuarded([&] {
    if (onEdit_) onEdit_(index.row(), index.column(), value.toString());
  });
  // True even if the handler refused the text or none is set.
  return true;
}

}  // namespace aldrabm
