#include "transcode/Pulldown.h"

#include "DelphiFormat.h"

#include "codec/U_AvUtils_50.h"

#include <cmath>

namespace {

struct MpegRate {
  int Code;
  double Rate;
  int Num, Den;
  int TimeCodeBase;
  int DropFlag;
  double Tolerance;
};

constexpr MpegRate kMpegRates[] = {
    {1, 24000.0 / 1001.0, 24000, 1001, 24, 0x80, 0.01},
    {2, 24.0, 24, 1, 24, 0, 0.001},
    {3, 25.0, 25, 1, 25, 0, 0.001},
    {4, 30000.0 / 1001.0, 30000, 1001, 30, 0x80, 0.001},
    {5, 30.0, 30, 1, 30, 0, 0.001},
    {6, 50.0, 50, 1, 50, 0, 0.001},
    {7, 60000.0 / 1001.0, 60000, 1001, 60, 0, 0.001},
    {8, 60.0, 60, 1, 60, 0, 0.001},
};

// Integer division rounding toward minus infinity; the pattern's accumulator
// is never negative, but the helper keeps the closed form honest.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

TPulldown::TPulldown(double SourceFps, double TargetFps) : FTargetRate(TargetFps), FSourceRate(SourceFps) {
  if (!std::isfinite(SourceFps) || SourceFps <= 0)
    throw EPulldownError(Fmt("Target/Source rate (%.3f / %.3f ) must not be > 1.5.", TargetFps, SourceFps));
  const AVRational src = DoubleToRational(60001, SourceFps);
  FSourceNum = src.num;
  FSourceDen = src.den;

  const MpegRate* target = nullptr;
  for (const MpegRate& r : kMpegRates) {
    if (std::fabs(TargetFps - r.Rate) <= r.Tolerance) {
      target = &r;
      break;
    }
  }
  if (target == nullptr) throw EPulldownError(Fmt("Target rate (%.3f fps) is not a legal MPEG2 rate.", TargetFps));
  FTargetNum = target->Num;
  FTargetDen = target->Den;
  FFrameRateCode = target->Code;
  FTimeCodeBase = target->TimeCodeBase;
  FDropFlag = target->DropFlag;

  // Both rates over one denominator, so that the pattern works on numerators.
  if (FSourceDen != FTargetDen) {
    if (FSourceDen == 1) {
      FSourceNum *= FTargetDen;
      FSourceDen = FTargetDen;
    } else if (FTargetDen == 1) {
      FTargetNum *= FSourceDen;
      FTargetDen = FSourceDen;
    } else {
      const std::int64_t sd = FSourceDen;
      FSourceNum *= FTargetDen;
      FTargetNum *= sd;
      FSourceDen *= FTargetDen;
      FTargetDen = FSourceDen;
    }
  }
  if ((FSourceNum & 1) || (FTargetNum & 1)) {
    FSourceNum *= 2;
    FTargetNum *= 2;
    FSourceDen *= 2;
    FTargetDen *= 2;
  }

  if (2 * FTargetNum > 3 * FSourceNum)
    throw EPulldownError(Fmt("Target/Source rate (%.3f / %.3f ) must not be > 1.5.", TargetFps, SourceFps));
  if (FTargetNum < FSourceNum)
    throw EPulldownError(Fmt("Target/Source rate (%.3f / %.3f ) must not be < 1.0.", TargetFps, SourceFps));

  FTicksPerFrame = static_cast<int>(90000 * FTargetDen / FTargetNum);
}

bool TPulldown::BuildPattern(bool TopFieldFirst) {
  FFirstTop = TopFieldFirst;
  FTemporalReference = 0;
  FTcHours = FTcMinutes = FTcSeconds = FTcFrames = 0;
  FFieldCount = 0;
  FPictureFields = 0;
  FEarlierFields = 0;
  FGopFields = 0;
  FPicturesBeforeGop = 0;
  FPicturesInGop = 0;
  FBuilt = true;
  return true;
}

std::uint8_t TPulldown::PatternEntry(std::int64_t DisplayIndex) const {
  // A Bresenham walk over the two rates: accumulator S/2, plus 2(T-S) per picture,
  // and a picture whose step takes the accumulator to S or beyond repeats its first
  // field (and S comes off). Since 2(T-S) <= S the accumulator stays below S, so the
  // count of repeats among the first i pictures is floor((S/2 + i*K) / S), and
  // entry i repeats exactly when that count steps up at i+1. The parity changes
  // after every repeated picture.
  if (DisplayIndex < 0) DisplayIndex = 0;
  const std::int64_t S = FSourceNum;
  const std::int64_t K = 2 * (FTargetNum - FSourceNum);
  const std::int64_t before = FloorDiv(S / 2 + DisplayIndex * K, S);
  const std::int64_t after = FloorDiv(S / 2 + (DisplayIndex + 1) * K, S);
  const bool repeat = after > before;
  const bool top = FFirstTop != ((before & 1) != 0);
  return static_cast<std::uint8_t>((repeat ? 1 : 0) | (top ? 2 : 0));
}

void TPulldown::WriteTimeCode(std::uint8_t* p) {
  std::int64_t n = FFieldCount / 2;
  if (FDropFlag) n = n + 18 * (n / 17982) + 2 * (((n % 17982) - 2) / 1798);
  const std::int64_t base = FTimeCodeBase > 0 ? FTimeCodeBase : 25;
  FTcFrames = static_cast<int>(n % base);
  FTcSeconds = static_cast<int>((n / base) % 60);
  FTcMinutes = static_cast<int>((n / (base * 60)) % 60);
  FTcHours = static_cast<int>((n / (base * 3600)) % 24);
  p[0] = static_cast<std::uint8_t>((FDropFlag & 0x80) | (FTcHours << 2) | (FTcMinutes >> 4));
  p[1] = static_cast<std::uint8_t>(((FTcMinutes << 4) & 0xF0) | 0x08 | (FTcSeconds >> 3));
  p[2] = static_cast<std::uint8_t>(((FTcSeconds << 5) & 0xE0) | (FTcFrames >> 1));
  p[3] = static_cast<std::uint8_t>(((FTcFrames << 7) & 0x80) | (p[3] & 0x7F));
}

bool TPulldown::ProcessPacket(std::uint8_t* Data, std::size_t Size) {
  if (Data == nullptr) return false;
  std::int64_t displayIndex = FPicturesBeforeGop;
  std::size_t i = 0;
  while (i + 3 < Size) {
    if (Data[i] != 0 || Data[i + 1] != 0 || Data[i + 2] != 1) {
      ++i;
      continue;
    }
    const std::uint8_t code = Data[i + 3];
    const std::size_t p = i + 4;  // first byte after the code byte
    const std::size_t left = Size - p;
    i = p;
    switch (code) {
      case 0x00:  // picture header
        if (left >= 2) {
          FTemporalReference = (Data[p] << 2) | (Data[p + 1] >> 6);
          displayIndex = FPicturesBeforeGop + FTemporalReference;
          ++FPicturesInGop;
        }
        break;
      case 0xB3:  // sequence header: keep the aspect, set the frame rate
        if (left >= 4) Data[p + 3] = static_cast<std::uint8_t>((Data[p + 3] & 0xF0) | (FFrameRateCode & 0x0F));
        break;
      case 0xB5:  // extension
        if (left < 1) break;
        switch (Data[p] >> 4) {
          case 8:  // picture coding extension
            if (left >= 5) {
              const std::uint8_t entry = PatternEntry(displayIndex);
              const int repeat = entry & 1;
              std::uint8_t b3 = Data[p + 3];
              b3 = static_cast<std::uint8_t>((b3 & ~0x82) | ((entry & 2) ? 0x80 : 0) | (repeat ? 0x02 : 0));
              Data[p + 3] = b3;
              // progressive_frame; chroma_420_type must equal it in 4:2:0 streams.
              Data[p + 3] |= 0x01;
              Data[p + 4] |= 0x80;
              FPictureFields = 2 + repeat;
              FGopFields += FPictureFields;
              FFieldCount += FPictureFields;
              std::int64_t earlier = 0;
              for (std::int64_t j = FPicturesBeforeGop; j < displayIndex; ++j) earlier += FieldsOf(j);
              FEarlierFields = earlier;
              return true;
            }
            break;
          case 1:  // sequence extension
            if (left >= 2) Data[p + 1] &= static_cast<std::uint8_t>(~0x08);  // progressive_sequence
            // The frame-rate extension would scale the new code; only plain codes are DVD rates.
            if (left >= 6) Data[p + 5] &= 0x80;
            break;
          default:
            break;
        }
        break;
      case 0xB8:  // GOP header
        FPicturesBeforeGop += FPicturesInGop;
        FPicturesInGop = 0;
        FGopFields = 0;
        displayIndex = FPicturesBeforeGop;
        if (left >= 4) WriteTimeCode(Data + p);
        break;
      default:
        break;
    }
  }
  return false;
}
