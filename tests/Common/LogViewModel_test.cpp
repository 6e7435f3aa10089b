/*
 * Checks a table model that shows a log, newest entry in row 0, and follows it as entries arrive.
 * Model and log know each other, so either may be destroyed first and the other must drop its
 * pointer. The two tests cover one order of destruction each.
 */
#include "LogViewModel.h"

#include "TestSupport.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <memory>

TEST(LogViewModel, TwoColumnsNewestFirst) {
  testsupport::TempDir Dir;
  // Held by pointer so that the log can be destroyed while the model, declared later, still lives.
  auto Log = std::make_unique<TLog>(nullptr, Dir.qpath());
  Log->SetAutosave(false);
  Log->SetCrashLog(false);
  TLogViewModel Model(Log.get());
  QAbstractItemModelTester Tester(&Model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(Model.rowCount(), 1);
  EXPECT_EQ(Model.columnCount(), 2);
  EXPECT_EQ(Model.headerData(0, Qt::Horizontal).toString(), "When");
  EXPECT_EQ(Model.headerData(1, Qt::Horizontal).toString(), "Description");

  int Inserted = 0;
  QObject::connect(&Model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int First, int Last) {
    EXPECT_EQ(First, 0);
    EXPECT_EQ(Last, 0);
    ++Inserted;
  });
  // The time is taken when an entry is added: replacing the clock below leaves this entry at
  // 14:05:09.
  Log->Clock = [] { return QDateTime(QDate(2026, 12, 17), QTime(14, 5, 9)); };
  Log->AddWarning("first");
  Log->Clock = [] { return QDateTime(); };  // no time known
  Log->AddError("second");
  EXPECT_EQ(Inserted, 2);
  // A new log already holds one entry, so two additions make three rows.
  ASSERT_EQ(Model.rowCount(), 3);
  EXPECT_EQ(Model.index(0, 1).data().toString(), "second");
  EXPECT_EQ(Model.index(0, 0).data().toString(), "-");
  EXPECT_EQ(Model.index(1, 1).data().toString(), "first");
  EXPECT_EQ(Model.index(1, 0).data().toString(), "14:05:09");
  EXPECT_EQ(Model.index(1, 0).data(TLogViewModel::SeverityRole).toInt(), int(EVT_WARNING));
  // The format applies to entries already shown; nn stands for minutes.
  Log->SetDateFormat("hh:nn");
  EXPECT_EQ(Model.index(1, 0).data().toString(), "14:05");

  Log.reset();  // the log goes first: the view empties
  EXPECT_EQ(Model.rowCount(), 0);
  EXPECT_EQ(Model.Log(), nullptr);
}

TEST(LogViewModel, AViewThatGoesFirstUnbindsItself) {
  testsupport::TempDir Dir;
  TLog Log(nullptr, Dir.qpath());
  Log.SetAutosave(false);
  {
    TLogViewModel Model(&Log);
    EXPECT_EQ(Log.VTV(), &Model);
  }
  EXPECT_EQ(Log.VTV(), nullptr);
  Log.AddInfo("no view to tell");
  EXPECT_EQ(Log.Count(), 2);
}
