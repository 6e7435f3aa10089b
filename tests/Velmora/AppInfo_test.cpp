#include "AppInfo.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

// The application's tests run with a widget application on the offscreen platform.
TEST(AppInfo, WidgetApplicationOffscreen) {
  ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
  EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Velmora"));
  EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Quarn"));
  QWidget w;
  w.resize(40, 30);
  w.show();
  EXPECT_EQ(w.grab().size(), QSize(40, 30));
}
