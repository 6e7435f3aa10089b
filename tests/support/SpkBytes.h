#pragma once
// Builds language files byte by byte, independently of the program's record store,
// so tests compare the store against the layout itself: little-endian int32 fields,
// records F (= D + 8) | tag | data | B (= D + 12) after the signature and a count.

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace testsupport {

using SpkRecords = std::vector<QByteArray>;

QByteArray SpkInt(std::int32_t V);
QByteArray SpkRecord(std::int32_t Tag, const QByteArray& Data = {});
// "QUARN LANGUAGE FILE", the count (the number of records unless given) and the records.
QByteArray SpkStore(const SpkRecords& Records, std::optional<std::int32_t> Count = std::nullopt);
// Lines each ended by CR LF, as one 8-bit text.
QByteArray SpkLines(const std::vector<QByteArray>& Lines);

struct SpkHeader {
  std::uint16_t LanguageId = 0x040C;
  int Revision = 4;
  QByteArray Name = "Fran\xe7" "ais";
  QByteArray Info = "Traduction de test";
  QByteArray Text3 = "French";
  QByteArray Flag;
  std::uint32_t Version = 0x0200005F;  // 2.0.0.95
  QByteArray InputMethod;
  QByteArray Font = "Tahoma";
  std::int32_t CharSet = 0;
  std::int32_t MinFont = 8;
};
// Records 0 to 5 and the records of the revision (1 to 4) that follow them.
SpkRecords SpkHeaderRecords(const SpkHeader& H);

struct SpkGroup {
  QByteArray Path;
  int Texts = 1;  // the n of the path tag 528 + n
  std::int32_t Layout = 0;
  std::int32_t CaptionTag = 0;
  QByteArray Caption;
  std::int32_t HintTag = 0;
  QByteArray Hint;
  std::int32_t ItemsTag = 0;
  QByteArray Items;
};
// Path, layout (revisions 3 and 4 only), caption, hint, items.
SpkRecords SpkGroupRecords(const SpkGroup& G, int Revision = 4);

// A 2 x 2 24-bit bitmap file: top row blue, white; bottom row red, white.
QByteArray SpkFlag2x2();

void SpkAppend(SpkRecords& To, const SpkRecords& From);

}  // namespace testsupport
