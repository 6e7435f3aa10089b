/*
 * The handler from Event() formats each report as it arrives and appends it to Lines, which Has,
 * Count and All then read in order of arrival.
 */
#pragma once
// A log that keeps every line an object reports, formatted, for the tests to search.

#include "U_LogConsts.h"

#include <QString>
#include <QStringList>

#include <vector>

struct TLogLines {
  struct TLine {
    TSeverity Severity;
    QString Text;
  };
  std::vector<TLine> Lines;

  TLogFmtEvent Event() {
    // The handler captures this, so the object must outlive it and stay at the same address.
    return [this](const void*, TSeverity s, const QString& f, const TFmtArgs& a) {
      Lines.push_back({s, SafeFormat(f, a)});
    };
  }
  bool Has(TSeverity S, const QString& Part) const {
    for (const auto& l : Lines)
      if (l.Severity == S && l.Text.contains(Part)) return true;
    return false;
  }
  int Count(TSeverity S) const {
    int n = 0;
    for (const auto& l : Lines) n += l.Severity == S;
    return n;
  }
  QString All() const {
    QStringList out;
    for (const auto& l : Lines) out << QString::number(l.Severity) + " " + l.Text;
    return out.join('\n');
  }
};
