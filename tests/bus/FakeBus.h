#pragma once
// Helpers of the bus tests: services of others (logind, the screen saver) faked on
// the private session bus, peers that we did not write, and waiting for the event
// loop. Every test program here runs under its own dbus-run-session.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <functional>
#include <mutex>
#include <vector>

// Runs the event loop until Done() holds; false after a generous deadline.
bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs = 15000);

// A second connection of our own to the private bus; closed on destruction.
class TPeerConnection {
public:
  TPeerConnection();
  ~TPeerConnection();
  QDBusConnection Connection() const { return FConnection; }
  // Calls without blocking the event loop, which the object called may need.
  QDBusMessage Call(const QDBusMessage& Message);

private:
  QString FName;
  QDBusConnection FConnection;
};

struct TProcessResult {
  int ExitCode = -1;
  QString Out;
  QString Err;
};
// Runs a program (dbus-send) while the event loop goes on.
TProcessResult RunPeerProgram(const QString& Program, const QStringList& Args);

// Owns Service on a connection of its own and answers calls on Path from a thread
// of its own, so a caller may block the GUI thread while it waits for the answer.
class TFakeService {
public:
  using TAnswer = std::function<QDBusMessage(const QDBusMessage& Call)>;
  struct TCall {
    QString Member;
    QVariantList Args;
  };

  TFakeService(const QString& Service, const QString& Path, TAnswer Answer);
  ~TFakeService();
  bool Ok() const { return FOk; }
  QDBusConnection Connection() const { return FConnection; }
  std::vector<TCall> Calls() const;
  // Sends a signal as the owner of Service.
  void Emit(const QString& Path, const QString& Interface, const QString& Member, const QVariantList& Args = {});

private:
  class TObject;
  friend class TObject;
  void Record(const QDBusMessage& Call);

  QString FName;
  QDBusConnection FConnection;
  QString FPath;
  TAnswer FAnswer;
  QThread FThread;
  TObject* FObject = nullptr;
  bool FOk = false;
  mutable std::mutex FLock;
  std::vector<TCall> FCalls;
};

// A round trip to the daemon on Connection: everything sent on it before has been
// read by the daemon, so that the order across connections is known.
void Settle(const QDBusConnection& Connection);
