/*
 * Builds language files from the bottom up: SpkInt encodes the numbers, SpkRecord frames a payload
 * with them, and the header and group functions return lists of framed records. SpkAppend joins
 * such lists, and SpkStore puts the signature and count before the result. Record order is kept
 * throughout.
 */
#include "SpkBytes.h"

namespace testsupport {

QByteArray SpkInt(std::int32_t V) {
  const auto U = static_cast<std::uint32_t>(V);
  QByteArray B(4, '\0');
  for (int I = 0; I < 4; ++I) B[I] = static_cast<char>((U >> (8 * I)) & 0xFF);
  return B;
}

QByteArray SpkRecord(std::int32_t Tag, const QByteArray& Data) {
  const auto D = static_cast<std::int32_t>(Data.size());
  // The first length counts what follows it, the last counts the whole record: 4 data bytes give
  // 12 and 16.
  return SpkInt(D + 8) + SpkInt(Tag) + Data + SpkInt(D + 12);
}

QByteArray SpkStore(const SpkRecords& Records, std::optional<std::int32_t> Count) {
  QByteArray Out = "QUARN LANGUAGE FILE";
  // A given count is written even when it disagrees with the list.
  Out += SpkInt(Count.value_or(static_cast<std::int32_t>(Records.size())));
  for (const QByteArray& R : Records) Out += R;
  return Out;
}

QByteArray SpkLines(const std::vector<QByteArray>& Lines) {
  QByteArray Out;
  for (const QByteArray& L : Lines) Out += L + "\r\n";
  return Out;
}

SpkRecords SpkHeaderRecords(const SpkHeader& H) {
  // Revision 4 with language 0x040C packs to 0x0004040C.
  SpkRecords R{SpkRecord(0, SpkInt((H.Revision << 16) | H.LanguageId)),
               SpkRecord(1, H.Name),
               SpkRecord(2, H.Info),
               SpkRecord(3, H.Text3),
               SpkRecord(4),
               SpkRecord(5, H.Flag)};
  if (H.Revision < 1) return R;
  R.push_back(SpkRecord(512, SpkInt(static_cast<std::int32_t>(H.Version))));
  if (H.Revision >= 2) {
    // Revision 4 lists carry tag 516 twice, zero here and MinFont at the end, so only position
    // tells them apart.
    R.push_back(SpkRecord(516, SpkInt(0)));
    R.push_back(SpkRecord(517));
    R.push_back(SpkRecord(518));
  }
  R.push_back(SpkRecord(513, H.InputMethod));
  R.push_back(SpkRecord(514, H.Font));
  R.push_back(SpkRecord(515, SpkInt(H.CharSet)));
  if (H.Revision >= 4) R.push_back(SpkRecord(516, SpkInt(H.MinFont)));
  return R;
}

SpkRecords SpkGroupRecords(const SpkGroup& G, int Revision) {
  SpkRecords R{SpkRecord(528 + G.Texts, G.Path)};
  if (Revision >= 3) R.push_back(SpkRecord(768, SpkInt(G.Layout)));
  R.push_back(SpkRecord(G.CaptionTag, G.Caption));
  R.push_back(SpkRecord(G.HintTag, G.Hint));
  R.push_back(SpkRecord(G.ItemsTag, G.Items));
  return R;
}

QByteArray SpkFlag2x2() {
  QByteArray B = "BM";
  // File size 70: 54 header bytes plus two rows of 6 pixel bytes and 2 padding bytes.
  B += SpkInt(54 + 16) + SpkInt(0) + SpkInt(54);
  B += SpkInt(40) + SpkInt(2) + SpkInt(2);
  // The explicit length keeps the zero bytes, where a plain literal would end at the first one.
  B += QByteArray("\x01\x00\x18\x00", 4);  // planes 1, 24 bits
  B += SpkInt(0) + SpkInt(16) + SpkInt(2835) + SpkInt(2835) + SpkInt(0) + SpkInt(0);
  // Rows bottom first, pixels blue-green-red, each row padded to 4 bytes.
  B += QByteArray("\x00\x00\xff" "\xff\xff\xff" "\x00\x00", 8);
  B += QByteArray("\xff\x00\x00" "\xff\xff\xff" "\x00\x00", 8);
  return B;
}

void SpkAppend(SpkRecords& To, const SpkRecords& From) { To.insert(To.end(), From.begin(), From.end()); }

}  // namespace testsupport
