/*
 * Takes commands from other programs and sends them signals, both through the interface described
 * in CmdXml. A command passes the checks in HandleCall, is answered, and reaches OnCommand later
 * from the event loop. Broadcast goes the other way and needs neither Start nor a registered
 * object, only a connected bus.
 */
#include "RemoteControl.h"

#include <QMetaObject>

namespace {

const QString CmdXml = QStringLiteral(
    "  <interface name=\"org.quarn.Velmora.Cmd\">\n"
    "    <method name=\"Command\">\n"
    "      <arg name=\"WParam\" type=\"u\" direction=\"in\"/>\n"
    "      <arg name=\"LParam\" type=\"x\" direction=\"in\"/>\n"
    "    </method>\n"
    "    <signal name=\"Notify\">\n"
    "      <arg name=\"WParam\" type=\"u\"/>\n"
    "      <arg name=\"LParam\" type=\"x\"/>\n"
    "    </signal>\n"
    "  </interface>\n");

}  // namespace

TRemoteControl::TRemoteControl(QDBusConnection Session) : FConnection(Session), FCheck(Session, *this) {
  if (!FConnection.isConnected()) return;
  // The handler holds a bare this, so the destructor must detach it before the object is gone.
  FObject = bus::TBusObject::Attach(FConnection, bus::CmdInterface, CmdXml,
                                    [this](const QDBusMessage& Message) { HandleCall(Message); });
  if (!FObject)
    LogFmt(EVT_WARNING, QStringLiteral("The object %s cannot be registered on the session bus"), {bus::ObjectPath});
}

TRemoteControl::~TRemoteControl() {
  if (FObject) FObject->Detach(bus::CmdInterface);
}

void TRemoteControl::Start() { FStarted = true; }

void TRemoteControl::HandleCall(const QDBusMessage& Message) {
  const auto reply = [&](const QDBusMessage& Answer) {
    if (Message.isReplyRequired()) FConnection.send(Answer);
  };
  if (Message.member() != QStringLiteral("Command")) {
    reply(Message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                   QStringLiteral("No method %1").arg(Message.member())));
    return;
  }
  // Accept has already sent the error reply when it returns false.
  if (!FCheck.Accept(Message)) return;
  const QList<QVariant> args = Message.arguments();
  // The signature is compared before the values are read, since toUInt and toLongLong would
  // quietly turn an unfitting argument into 0. A call with two "u" arguments has the signature
  // "uu" and is refused.
  if (Message.signature() != QStringLiteral("ux") || args.size() != 2) {
    LogFmt(EVT_WARNING, QStringLiteral("Command from %s refused: expected the arguments (u WParam, x LParam)"),
           {Message.service()});
    reply(Message.createErrorReply(bus::ErrorInvalidArgs, QStringLiteral("expected the arguments (u WParam, x LParam)")));
    return;
  }
  if (!FStarted) {
    reply(Message.createErrorReply(bus::ErrorNotStarted, QStringLiteral("Velmora is still starting")));
    return;
  }
  const std::uint32_t wParam = args[0].toUInt();
  const std::int64_t lParam = args[1].toLongLong();
  // The answer says only that the command was taken, not that it was carried out. It goes out
  // first because the command may end the program.
  reply(Message.createReply());
  // Queued even on the GUI thread: a command may ask a question or end the
  // program, which must not happen inside the bus's dispatch.
  QMetaObject::invokeMethod(
      this,
      [this, wParam, lParam] {
        // OnCommand is looked up at delivery, so a handler set after the call arrived still gets
        // it. If this object is destroyed first, Qt drops the queued call.
        if (OnCommand) OnCommand(this, wParam, lParam);
      },
      Qt::QueuedConnection);
}

void TRemoteControl::Broadcast(std::uint32_t WParam, std::int64_t LParam) const {
  if (!FConnection.isConnected()) return;
  QDBusMessage signal = QDBusMessage::createSignal(bus::ObjectPath, bus::CmdInterface, QStringLiteral("Notify"));
  // The cast gives the type that travels as "x", as CmdXml declares it for LParam.
  signal << WParam << static_cast<qlonglong>(LParam);
  FConnection.send(signal);
}
