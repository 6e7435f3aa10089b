#pragma once
// Small helpers of the IFO table tests.

#include "U_IfoPart.h"

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <vector>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace ifotest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Of(const TIfoPart& p, std::int64_t Offset, std::int64_t Count) {
  const auto s = p.Bytes(Offset, Count);
  return Bytes(s.begin(), s.end());
}

inline Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

// A free-standing block that read-back tables can view.
class Holder : public TIfoPart {
public:
  explicit Holder(std::int64_t Size) : TIfoPart(nullptr, QStringLiteral("test block")) { Resize(Size); }
  explicit Holder(const ifotest::Bytes& Data) : Holder(static_cast<std::int64_t>(Data.size())) {
    for (std::size_t i = 0; i < Data.size(); ++i) SetByte(static_cast<std::int64_t>(i), Data[i]);
  }
};

// The message of the EIfoAssertion that f throws, or "" when it throws none.
template <typename F>
QString MessageOf(F&& f) {
  try {
    f();
  } catch (const EIfoAssertion& e) {
    return e.Message();
  }
  return {};
}

}  // namespace ifotest
