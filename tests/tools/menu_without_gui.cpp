// menu-without-gui FILE: encodes a one-page menu into FILE in a process that
// has only a core application, as a program without a graphical session
// would. Prints every log line; the exit status is 0 when the menu was
// refused cleanly, 1 when it was (wrongly) encoded.

#include "menu/DVD_Menu_collection.h"
#include "mux/VobuCollectionInfo.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) return 2;
  TDVD_Menu_collection menu(true);
  menu.OnLog = [](const void*, TSeverity, const QString& Fmt, const TFmtArgs& Args) {
    std::printf("%s\n", qPrintable(SafeFormat(Fmt, Args)));
  };
  menu.BuildPages({QStringLiteral("One"), QStringLiteral("Two")});
  return menu.EncodeMenuVob(QString::fromLocal8Bit(argv[1]), false) ? 1 : 0;
}
