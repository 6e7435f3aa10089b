/*
 * Lets a starting process either become one of a limited number of running instances or pass its
 * command line to one that already runs, over the D-Bus session bus. Start first tries to own a
 * numbered bus name; when all are taken it calls CmdLine on the owners in turn until one accepts,
 * refuses or the time runs out. On the receiving side HandleCall checks the arguments, answers and
 * queues them in FPending, and Deliver hands them to the handler from the event loop. Log lines
 * and command lines that come before their handlers are set are kept and passed on by the setters.
 */
#include "AppInstances.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QMetaObject>

#include <cstdio>

namespace {

// The argument types and their order must agree with the call built in Start and the signature
// that HandleCall checks.
const QString InstanceXml = QStringLiteral(
    "  <interface name=\"org.quarn.Velmora.Instance\">\n"
    "    <method name=\"CmdLine\">\n"
    "      <arg name=\"Items\" type=\"as\" direction=\"in\"/>\n"
    "      <arg name=\"WorkingFolder\" type=\"s\" direction=\"in\"/>\n"
    "    </method>\n"
    "  </interface>\n");

// True when the call reached no usable instance: the first two errors mean that nobody owns the
// name, the other three that its owner does not offer the object or method. Start then goes on to
// the next index instead of giving up.
bool NameIsGone(const QDBusMessage& Reply) {
  const QString name = Reply.errorName();
  return name == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
         name == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner") ||
         name == QStringLiteral("org.freedesktop.DBus.Error.UnknownObject") ||
         name == QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface") ||
         name == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
}

}  // namespace

TAppInstances::TAppInstances(QDBusConnection Session, const QString& NoBusReason)
    : FConnection(Session), FNoBusReason(NoBusReason), FCheck(Session, *this) {
  // Lines logged before the program's log exists wait for SetOnLog.
  OnLog = [this](const void*, TSeverity Severity, const QString& Fmt, const TFmtArgs& Args) {
    FKeptLog.push_back({Severity, Fmt, Args});
  };
}

TAppInstances::~TAppInstances() {
  // FObject stays null when Start was never called, found no bus or could not register the object.
  if (FObject) FObject->Detach(bus::InstanceInterface);
  // Given back at once, so the next start can take the index without waiting for
  // our connection to close.
  if (!FName.isEmpty() && FConnection.isConnected() && FConnection.interface())
    FConnection.interface()->unregisterService(FName);
}

void TAppInstances::SetOnLog(TLogFmtEvent Handler) {
  // The kept lines are taken out before the handler is replaced and then replayed in their order;
  // a null handler discards them.
  std::vector<TKeptLine> kept;
  kept.swap(FKeptLog);
  OnLog = std::move(Handler);
  if (OnLog)
    for (const TKeptLine& line : kept) OnLog(this, line.Severity, line.Fmt, line.Args);
}

void TAppInstances::SetOnCmdLineReceived(TCmdLineEvent Handler) {
  FOnCmdLineReceived = std::move(Handler);
  // Deliver hands over one command line per call, so three waiting entries need three queued
  // calls. A surplus call finds the queue empty and does nothing.
  for (size_t i = 0; i < FPending.size(); ++i) QMetaObject::invokeMethod(this, [this] { Deliver(); }, Qt::QueuedConnection);
}

void TAppInstances::ReportFailure(const QString& Text) {
  Log(EVT_ERROR, Text);
  const QByteArray line = Text.toLocal8Bit() + '\n';
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
  std::fflush(stderr);
}

bool TAppInstances::TakeFreeName() {
  QDBusConnectionInterface* daemon = FConnection.interface();
  if (!daemon) return false;
  for (int i = 0; i < MaxInstances; ++i) {
    const QString name = bus::InstanceService(i);
    // Without queueing, a taken name is reported at once and the loop tries the next index;
    // without replacement, a later process cannot take the name over while this one holds it.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = daemon->registerService(
        name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
      FIndex = i;
      FName = name;
      return true;
    }
  }
  return false;
}

TAppInstances::TStartResult TAppInstances::Start(const QStringList& Items, const QString& WorkingFolder) {
  // The index stays 0 unless TakeFreeName succeeds, so an instance running alone without a bus
  // also has index 0.
  FIndex = 0;
  if (!FConnection.isConnected()) {
    LogFmt(EVT_WARNING, QString::fromLatin1(bus::NoSessionBusWarning),
           {FNoBusReason.isEmpty() ? FConnection.lastError().message() : FNoBusReason});
    return TStartResult::Alone;
  }
  // The object comes first, so that whoever owns an instance name can answer.
  if (!FObject) {
    FObject = bus::TBusObject::Attach(FConnection, bus::InstanceInterface, InstanceXml,
                                      [this](const QDBusMessage& Message) { HandleCall(Message); });
    if (!FObject)
      LogFmt(EVT_WARNING, QStringLiteral("The object %s cannot be registered on the session bus"), {bus::ObjectPath});
  }

  QElapsedTimer clock;
  clock.start();
  for (;;) {
    if (TakeFreeName()) return TStartResult::Running;
    // All names are taken: the lowest-numbered instance that answers gets the items.
    // A name freed meanwhile is taken in the next round.
    for (int i = 0; i < MaxInstances; ++i) {
      // One time budget covers all calls and rounds: if the first instance uses up 2000 ms, the
      // next call may wait only ForwardTimeoutMs - 2000.
      const qint64 left = ForwardTimeoutMs - clock.elapsed();
      if (left <= 0) break;
      QDBusMessage call = QDBusMessage::createMethodCall(bus::InstanceService(i), bus::ObjectPath,
                                                         bus::InstanceInterface, QStringLiteral("CmdLine"));
      // The call must reach a running instance only, never make the bus launch a service for a
      // free name.
      call.setAutoStartService(false);
      call << Items << WorkingFolder;
      const QDBusMessage reply = FConnection.call(call, QDBus::Block, static_cast<int>(left));
      if (reply.type() == QDBusMessage::ReplyMessage) return TStartResult::Forwarded;
      if (NameIsGone(reply)) continue;
      if (reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NoReply") ||
          reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.Timeout"))
        break;
      // Any other error is an answer, such as HandleCall's error for too many items, so no further
      // instance is asked.
      ReportFailure(QStringLiteral("The running instance of Velmora refused the command line: %1 (%2)")
                        .arg(reply.errorMessage(), reply.errorName()));
      return TStartResult::Failed;
    }
    // NoReply can also arrive early, when the called instance exits before answering; with time
    // left, the next round may then take its name.
    if (clock.elapsed() >= ForwardTimeoutMs) break;
  }
  ReportFailure(QStringLiteral("%1 instances of Velmora run, and none took the command line within %2 s")
                    .arg(MaxInstances)
                    .arg(ForwardTimeoutMs / 1000));
  return TStartResult::Failed;
}

void TAppInstances::HandleCall(const QDBusMessage& Message) {
  const auto refuse = [&](const QString& Name, const QString& Text) {
    LogFmt(EVT_WARNING, QStringLiteral("Command line from %s refused: %s"), {Message.service(), Text});
    if (Message.isReplyRequired()) FConnection.send(Message.createErrorReply(Name, Text));
  };
  if (Message.member() != QStringLiteral("CmdLine")) {
    if (Message.isReplyRequired())
      FConnection.send(Message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                QStringLiteral("No method %1").arg(Message.member())));
    return;
  }
  if (!FCheck.Accept(Message)) return;
  // The signature "ass" is an array of strings followed by one string, which the conversions below
  // rely on.
  const QList<QVariant> args = Message.arguments();
  if (Message.signature() != QStringLiteral("ass") || args.size() != 2)
    return refuse(bus::ErrorInvalidArgs, QStringLiteral("expected the arguments (as Items, s WorkingFolder)"));
  const QStringList items = args[0].toStringList();
  const QString folder = args[1].toString();
  if (items.size() > MaxItems)
    return refuse(bus::ErrorInvalidArgs, QStringLiteral("%1 items, more than %2").arg(items.size()).arg(MaxItems));
  // Counted as the kernel counts a command line: the bytes of each item and its end.
  qsizetype bytes = folder.toUtf8().size() + 1;
  for (const QString& item : items) {
    // A folder "/tmp" counts 5 and an item "a.vob" adds 6, giving 11. The sum is tested again
    // after the loop because the folder alone may exceed the limit when there are no items.
    bytes += item.toUtf8().size() + 1;
    if (bytes > MaxBytes) break;
  }
  if (bytes > MaxBytes)
    return refuse(bus::ErrorInvalidArgs, QStringLiteral("more than %1 bytes").arg(MaxBytes));
  if (!QDir::isAbsolutePath(folder))
    return refuse(bus::ErrorInvalidArgs, QStringLiteral("the working folder \"%1\" is not absolute").arg(folder));
  if (!FOnCmdLineReceived && FPending.size() >= static_cast<size_t>(MaxKept))
    return refuse(QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"),
                  QStringLiteral("%1 command lines wait already").arg(MaxKept));

  // The reply means accepted, not handled: it goes out before the handler runs, so a slow handler
  // does not use up the caller's waiting time.
  if (Message.isReplyRequired()) FConnection.send(Message.createReply());
  FPending.push_back({items, folder});
  // Queued, so the handler runs from the event loop and not inside this bus call. Without a
  // handler the entry waits for SetOnCmdLineReceived.
  if (FOnCmdLineReceived) QMetaObject::invokeMethod(this, [this] { Deliver(); }, Qt::QueuedConnection);
}

void TAppInstances::Deliver() {
  if (!FOnCmdLineReceived || FPending.empty()) return;
  // The entry leaves the queue before the handler runs, so a nested Deliver, if the handler runs
  // an event loop, gets the next one and not this one again.
  const TCmdLine next = std::move(FPending.front());
  FPending.pop_front();
  // A copy: the handler may replace itself.
  const TCmdLineEvent handler = FOnCmdLineReceived;
  handler(this, next.Items, next.WorkingFolder);
}
