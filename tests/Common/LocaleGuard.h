#pragma once
// Sets the default locale for one test and restores the previous one after it.

#include <QLocale>

struct LocaleGuard {
  QLocale saved;
  explicit LocaleGuard(const QLocale& l) { QLocale::setDefault(l); }
  ~LocaleGuard() { QLocale::setDefault(saved); }
  LocaleGuard(const LocaleGuard&) = delete;
  LocaleGuard& operator=(const LocaleGuard&) = delete;
};
