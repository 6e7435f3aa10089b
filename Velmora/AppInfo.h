#pragma once
// Names the application gives itself towards Qt (organisation, application name,
// version), set once by the program entry and by the test entry alike.

class QCoreApplication;

namespace velmora {

void SetApplicationIdentity();

}  // namespace velmora
