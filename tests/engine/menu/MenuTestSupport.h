#pragma once
// What the menu tests share.

#include <QStringList>

// "Title 1" .. "Title N".
inline QStringList Titles(int N) {
  QStringList t;
  for (int i = 1; i <= N; ++i) t << QStringLiteral("Title %1").arg(i);
  return t;
}
