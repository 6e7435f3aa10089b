#pragma once
// The log as a table for a view: two columns, the time of an entry in the log's
// DateFormat and its text; row 0 is the newest entry. The model copies nothing: it
// learns of each new entry as it is stored and asks the log for the texts.

#include "C_Logger.h"

#include <QAbstractTableModel>

class TLogViewModel : public QAbstractTableModel, public ILogView {
  Q_OBJECT
public:
  enum { SeverityRole = Qt::UserRole };  // the entry's TSeverity as int

  explicit TLogViewModel(TLog* Log, QObject* Parent = nullptr);
  ~TLogViewModel() override;

  TLog* Log() const { return FLog; }

  int rowCount(const QModelIndex& Parent = {}) const override;
  int columnCount(const QModelIndex& Parent = {}) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

private:
  void LogEntryAboutToBeAdded() override;
  void LogEntryAdded() override;
  void LogDetached() override;

  TLog* FLog;
};
