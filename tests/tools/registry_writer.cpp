// Writes Count values into the registry folder given, as one of several processes
// writing at once: registry_writer DIR INDEX COUNT
// Each value is written by its own locked change, and every process also rewrites
// one shared value, so a lost update shows as a missing value.
#include "registry/Registry.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: registry_writer DIR INDEX COUNT\n");
    return 2;
  }
  const QString Dir = QString::fromLocal8Bit(argv[1]);
  const int Index = std::atoi(argv[2]);
  const int Count = std::atoi(argv[3]);
  TRegistryStore Store(TRegRoot::LocalMachine, Dir);
  const QString Key = QStringLiteral("Software\\Quarn\\Velmora\\Stress");
  for (int i = 0; i < Count; ++i) {
    const QString Name = QStringLiteral("P%1_%2").arg(Index).arg(i);
    auto R = (i % 2) ? Store.WriteDWord(Key, Name, std::uint32_t(Index * 100000 + i))
                     : Store.WriteString(Key, Name, QStringLiteral("value %1/%2").arg(Index).arg(i));
    if (!R) {
      std::fprintf(stderr, "%s\n", qPrintable(R.error()));
      return 1;
    }
    if (auto S = Store.WriteString(QStringLiteral("Software\\Quarn\\Velmora"), QStringLiteral("Completion_Status"),
                                   QStringLiteral("writer %1").arg(Index));
        !S) {
      std::fprintf(stderr, "%s\n", qPrintable(S.error()));
      return 1;
    }
  }
  return 0;
}
