/*
 * Stores the organisation, name and version in Qt's static application properties, which need no
 * QCoreApplication object yet.
 */
#include "AppInfo.h"

#include "VelmoraVersion.h"

#include <QCoreApplication>

namespace velmora {

void SetApplicationIdentity() {
  QCoreApplication::setOrganizationName(QStringLiteral("Quarn"));
  QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
  QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION_TEXT));
}

}  // namespace velmora
