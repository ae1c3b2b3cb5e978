// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The list model of the dictionary editor: the rows (bios_id/uDictionaryRows.h)
// as a two-column table, Description and "MD5 Checksum". It shows the rows and
// keeps Qt's indexes right as they change; what an edit means is left to the
// window, which applies the rows' rules and hands the result back.
#include <QAbstractTableModel>
#include <QString>
#include <functional>
#include <vector>

#include "bios_id/uDictionaryRows.h"

namespace aldrabm {

class TDictionaryModel : public QAbstractTableModel {
 public:
  using TEditHandler = std::function<void(int row, int column, const QString& text)>;

  // onEdit receives every text committed in a cell, through the
  // application's error display.
  TDictionaryModel(QObject* parent, TEditHandler onEdit);

  const std::vector<TDictionaryItem>& Rows() const { return rows_; }
  int RowCount() const { return static_cast<int>(rows_.size()); }
  const TDictionaryItem& Row(int row) const { return rows_.at(static_cast<size_t>(row)); }

  // Replaces the rows as a whole (views forget their cells).
  void Reset(std::vector<TDictionaryItem> items);
  // Replaces one row's contents.
  void SetRow(int row, TDictionaryItem item);
  // Appends a row; returns its index.
  int Append(TDictionaryItem item);
  void Remove(int row);
  // Puts the rows in the order given (order[k] is the row shown k-th),
  // keeping the current cell, the selection and open editors with their rows.
  void Reorder(const std::vector<size_t>& order);

  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex& parent) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  std::vector<TDictionaryItem> rows_;
  TEditHandler onEdit_;
};

}  // namespace aldrabm
