#pragma once
// The one exception type of the DVD format library. Broken invariants while
// building or reading navigation files, and values a DVD structure cannot hold,
// end the work in progress with a message that names the table and the numbers.

#include <QString>

#include <stdexcept>

class EIfoAssertion : public std::runtime_error {
public:
  explicit EIfoAssertion(const QString& msg) : std::runtime_error(msg.toStdString()), FMessage(msg) {}
  const QString& Message() const { return FMessage; }

private:
  QString FMessage;
};
