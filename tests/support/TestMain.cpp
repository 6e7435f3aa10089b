// Test entry: a Qt application object exists for every test (fonts, locale,
// standard paths), on the offscreen platform unless told otherwise.
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // No test plays on a real sound device, whatever the environment says; tests
  // that compare sound switch to SDL's disk driver themselves.
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
