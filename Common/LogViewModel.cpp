/*
 * Feeds a log's entries to Qt's item views without keeping rows of its own. The constructor
 * registers the model with the log, and from then on the log's calls about an entry being added
 * become Qt's row signals, while rowCount and data read the live log.
 */
#include "LogViewModel.h"

TLogViewModel::TLogViewModel(TLog* Log, QObject* Parent) : QAbstractTableModel(Parent), FLog(Log) {
  if (FLog) FLog->SetVTV(this);
}

TLogViewModel::~TLogViewModel() {
  if (FLog && FLog->VTV() == this) {
    TLog* L = FLog;
    // FLog is cleared before SetVTV, so a LogDetached call arriving from there returns at its null
    // check instead of resetting a half-destroyed model.
    FLog = nullptr;
    L->SetVTV(nullptr);
  }
}

int TLogViewModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() || !FLog ? 0 : FLog->Count();
}

int TLogViewModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : 2; }

QVariant TLogViewModel::data(const QModelIndex& Index, int Role) const {
  if (!FLog || !checkIndex(Index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const TLoggedEvent& E = FLog->GetEvent(Index.row());
  if (Role == SeverityRole) return int(E.Severity);
  if (Role != Qt::DisplayRole) return {};
  return Index.column() == 0 ? FLog->TimeText(E) : E.Text;
}

QVariant TLogViewModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole || Section < 0 || Section > 1) return {};
  return Section == 0 ? QStringLiteral("When") : QStringLiteral("Description");
}

void TLogViewModel::LogEntryAboutToBeAdded() { beginInsertRows(QModelIndex(), 0, 0); }

void TLogViewModel::LogEntryAdded() { endInsertRows(); }

void TLogViewModel::LogDetached() {
  if (!FLog) return;
  beginResetModel();
  FLog = nullptr;
  endResetModel();
}
