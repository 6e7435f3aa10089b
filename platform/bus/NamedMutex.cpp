/*
 * Marks the program as running by holding a bus name, or a place in the queue for it, from Acquire
 * until Release or destruction. The bus name is worked out once, in the constructor, and FHeld
 * records whether there is anything to give back.
 */
#include "NamedMutex.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>

TNamedMutex::TNamedMutex(const QString& Name, QDBusConnection Session)
    : FConnection(Session), FService(ServiceNameOf(Name)) {}

TNamedMutex::~TNamedMutex() { Release(); }

// The words between underscores are joined with a capital each: "velmora_disc_copy" loses its
// first 8 characters and gives "DiscCopy". "2_x" becomes "2X" and then "M2X"; an empty name gives
// "M".
QString TNamedMutex::ServiceNameOf(const QString& Name) {
  QString rest = Name;
  if (rest.startsWith(QStringLiteral("VELMORA_"), Qt::CaseInsensitive)) rest = rest.mid(8);
  QString element;
  for (const QString& word : rest.split(QLatin1Char('_'), Qt::SkipEmptyParts)) {
    QString w = word.toLower();
    // There is a first character to change because the split skips empty parts.
    w[0] = w[0].toUpper();
    element += w;
  }
  // A bus name element holds letters, digits and "_" only, and no digit first.
  element.removeIf([](QChar c) { return !(c.isLetterOrNumber() && c.unicode() < 128); });
  if (element.isEmpty() || element[0].isDigit()) element.prepend(QLatin1Char('M'));
  return bus::ServicePrefix + element;
}

bool TNamedMutex::Acquire() {
  if (FHeld) return true;
  if (!FConnection.isConnected() || !FConnection.interface()) return false;
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = FConnection.interface()->registerService(
      FService, QDBusConnectionInterface::QueueService, QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid()) {
    LogFmt(EVT_WARNING, QStringLiteral("The bus name %s cannot be requested: %s"), {FService, reply.error().message()});
    return false;
  }
  // Queued counts as held: a second instance does not own the name, but has a place to give up
  // later.
  FHeld = reply.value() == QDBusConnectionInterface::ServiceRegistered ||
          reply.value() == QDBusConnectionInterface::ServiceQueued;
  return FHeld;
}

void TNamedMutex::Release() {
  if (!FHeld) return;
  FHeld = false;
  // Releasing also leaves the queue when the name was only queued for.
  if (FConnection.isConnected() && FConnection.interface()) FConnection.interface()->unregisterService(FService);
}
