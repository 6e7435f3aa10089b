/*
 * Builds the headers of a DVD program stream: the pack header with its optional system header, the
 * PES packet header, and the two navigation packets. Setters encode each value straight into a
 * byte image in its final bit layout, and the write methods assemble those images in a local
 * buffer and hand it to the stream in one call. Setters that share a byte replace just their own
 * bits, so they can mostly be called in any order after a reset. Time stamps that do not fit are
 * still stored, wrapped or as zero, and reported by a false result, while bad indexes and short
 * buffers throw.
 */
#include "U_VOB.h"

#include "DelphiFormat.h"
#include "U_IFO_Time.h"
#include "U_IfoErrors.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Time stamps are 33 bits wide, so they wrap at 2^33.
constexpr std::uint64_t TimeStampLimit = std::uint64_t{1} << 33;
constexpr std::uint64_t TimeStampMask = TimeStampLimit - 1;

// The DVD system header: rate bound 25200, one video stream, audio and video
// locked, and the buffer bounds of the video (232 KiB), MPEG audio (4 KiB),
// private stream 1 (58 KiB) and private stream 2 (2 KiB) streams. Byte 9 takes
// the audio bound.
constexpr std::array<std::uint8_t, TMPEG2_program_pack::SystemHeaderSize> SystemHeaderTemplate = {
    0x00, 0x00, 0x01, 0xBB, 0x00, 0x12, 0x80, 0xC4, 0xE1, 0x00, 0xE1, 0x7F,
    0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02};
constexpr std::size_t OfsSCR = 4, OfsMuxRate = 10, OfsStuffing = 13;
constexpr std::size_t OfsAudioBound = TMPEG2_program_pack::HeaderSize + 9;

}  // namespace

// Splits the 33 bits into groups of 3, 15 and 15, each closed by a marker bit of 1, with the
// prefix in the top four bits. With prefix 2, the value 90000 becomes 21 00 05 BF 21 in hex. A
// value outside 0 to 2^33 - 1 is stored modulo 2^33 and the result is false, so -1 is written as
// the largest stamp.
bool EncodeTimeStamp(std::span<std::uint8_t, 5> Dest, std::uint8_t Prefix, std::int64_t Value) {
  const auto v = static_cast<std::uint64_t>(Value) & TimeStampMask;
  Dest[0] = static_cast<std::uint8_t>((Prefix & 0x0F) << 4 | (v >> 30 & 0x07) << 1 | 1);
  Dest[1] = static_cast<std::uint8_t>(v >> 22);
  Dest[2] = static_cast<std::uint8_t>((v >> 15 & 0x7F) << 1 | 1);
  Dest[3] = static_cast<std::uint8_t>(v >> 7);
  Dest[4] = static_cast<std::uint8_t>((v & 0x7F) << 1 | 1);
  return Value >= 0 && static_cast<std::uint64_t>(Value) < TimeStampLimit;
}

// ---------------------------------------------------------------------------
// TMPEG2_program_pack

void TMPEG2_program_pack::Reset() {
  // The setters below also write the fixed marker bits of their fields. The template is copied
  // back last, so an audio bound set earlier is lost and has to be set again after a reset.
  FBytes.Clear();
  FBytes.SetBE32(0, 0x000001BA);
  (void)SetSCR(0);
  SetMuxRate(DefaultMuxRate);
  SetStuffingLength(0);
  for (std::size_t i = 0; i < SystemHeaderTemplate.size(); ++i) FBytes.SetByte(HeaderSize + i, SystemHeaderTemplate[i]);
}

// Splits a 27 MHz time into a 90 kHz base and a remainder of 0 to 299. For example, 450 gives base
// 1 and extension 150, written as 44 00 04 00 0D 2D in hex.
bool TMPEG2_program_pack::SetSCR(double Time27MHz) {
  bool fits = true;
  std::uint64_t base = 0;
  int extension = 0;
  // A negative, infinite or NaN time leaves base and extension at 0, so a well-formed clock of
  // zero is written and false is returned.
  if (!std::isfinite(Time27MHz) || Time27MHz < 0) {
    fits = false;
  } else {
    const double ticks = Time27MHz / 300;
    double whole = std::trunc(ticks);
    const double fraction = (ticks - whole) * 300;
    extension = static_cast<int>(std::trunc(fraction));
    // A fraction rounding up to a full 300 carries into the base.
    if (extension > 298 && fraction > 299.5) {
      extension = 0;
      whole += 1;
    }
    // Tested after the carry, which can itself lift the base to 2^33; the remainder then wraps it
    // to 0.
    if (whole >= static_cast<double>(TimeStampLimit)) {
      fits = false;
      whole = std::fmod(whole, static_cast<double>(TimeStampLimit));
    }
    base = static_cast<std::uint64_t>(whole);
  }
  const auto ext = static_cast<std::uint32_t>(extension);
  // 0x44 supplies the leading bits 01 and the first marker bit. The base skips over that marker:
  // bits 32-30 land above it and bits 29-28 below it. The third byte divides its share of the base
  // around a marker in the same way.
  FBytes.SetByte(OfsSCR + 0, static_cast<std::uint8_t>(0x44 | (base >> 27 & 0x38) | (base >> 28 & 0x03)));
  FBytes.SetByte(OfsSCR + 1, static_cast<std::uint8_t>(base >> 20));
  FBytes.SetByte(OfsSCR + 2, static_cast<std::uint8_t>((base >> 12 & 0xF8) | 0x04 | (base >> 13 & 0x03)));
  FBytes.SetByte(OfsSCR + 3, static_cast<std::uint8_t>(base >> 5));
  FBytes.SetByte(OfsSCR + 4, static_cast<std::uint8_t>((base << 3 & 0xF8) | 0x04 | (ext >> 7 & 0x03)));
  FBytes.SetByte(OfsSCR + 5, static_cast<std::uint8_t>((ext << 1 & 0xFE) | 0x01));
  return fits;
}

// Inverse of SetSCR for the base, dropping the marker bits. The bytes are widened to 64 bits first
// because the top three bits move up to position 32.
std::uint64_t TMPEG2_program_pack::GetSCRBase() const {
  const std::uint64_t b0 = FBytes.GetByte(OfsSCR), b1 = FBytes.GetByte(OfsSCR + 1), b2 = FBytes.GetByte(OfsSCR + 2),
                      b3 = FBytes.GetByte(OfsSCR + 3), b4 = FBytes.GetByte(OfsSCR + 4);
  return (b0 >> 3 & 0x07) << 30 | (b0 & 0x03) << 28 | b1 << 20 | (b2 >> 3) << 15 | (b2 & 0x03) << 13 | b3 << 5 |
         b4 >> 3;
}

// The 9-bit extension has its upper two bits at the bottom of the fifth byte and the other seven
// above the last marker bit.
int TMPEG2_program_pack::GetSCRExtension() const {
  return (FBytes.GetByte(OfsSCR + 4) & 0x03) << 7 | FBytes.GetByte(OfsSCR + 5) >> 1;
}

// The rate takes 22 bits and is followed by two marker bits. A rate of 25200 becomes 0x0189C3;
// higher bits of the argument are dropped.
void TMPEG2_program_pack::SetMuxRate(std::uint32_t Rate) {
  const std::uint32_t field = (Rate & 0x3FFFFF) << 2 | 0x03;
  FBytes.SetByte(OfsMuxRate + 0, static_cast<std::uint8_t>(field >> 16));
  FBytes.SetByte(OfsMuxRate + 1, static_cast<std::uint8_t>(field >> 8));
  FBytes.SetByte(OfsMuxRate + 2, static_cast<std::uint8_t>(field));
}

// The upper five bits are reserved and written as ones. Only the low three bits of N are kept, so
// 8 is stored as 0.
void TMPEG2_program_pack::SetStuffingLength(int N) {
  FBytes.SetByte(OfsStuffing, static_cast<std::uint8_t>(0xF8 | (N & 0x07)));
}

// The bound fills the upper six bits of its byte, and the two flags below it stay as they are.
void TMPEG2_program_pack::SetAudioBound(int N) {
  FBytes.SetBits(OfsAudioBound, 0xFC, static_cast<std::uint8_t>(N << 2));
}

int TMPEG2_program_pack::GetStuffingLength() const { return FBytes.GetByte(OfsStuffing) & 0x07; }

// Asks for room for the largest header even if less is written, and returns the number of bytes
// used. The stuffing count is read back from the header, so the field and the 0xFF bytes that
// follow it agree. The system header comes after the stuffing.
int TMPEG2_program_pack::BuildHeader(std::span<std::uint8_t> Buffer, bool WithSystemHeader) const {
  if (Buffer.size() < static_cast<std::size_t>(MaxSize))
    throw EIfoAssertion(Fmt(QStringLiteral("Pack header: buffer of %d bytes, %d needed"),
                            static_cast<std::int64_t>(Buffer.size()), MaxSize));
  const auto bytes = FBytes.Bytes();
  auto it = std::copy(bytes.begin(), bytes.begin() + HeaderSize, Buffer.begin());
  it = std::fill_n(it, GetStuffingLength(), std::uint8_t{0xFF});
  if (WithSystemHeader) it = std::copy(bytes.begin() + HeaderSize, bytes.end(), it);
  return static_cast<int>(it - Buffer.begin());
}

// Returns the count reported by the stream, not the header size, so a short write shows up there.
int TMPEG2_program_pack::WriteToStream(TStream& Stream, bool WithSystemHeader) const {
  std::array<std::uint8_t, MaxSize> buffer{};
  const int size = BuildHeader(buffer, WithSystemHeader);
  return static_cast<int>(Stream.Write(buffer.data(), size));
}

// ---------------------------------------------------------------------------
// TMPEG2_video_pack

void TMPEG2_video_pack::Reset() {
  // Restores the fixed fields and clears the flags, but leaves the time stamp bytes and the
  // stuffing choice alone.
  FImage.SetBE32(OfsStartCode, FStartCode);
  FImage.SetBE16(OfsLength, DefaultPacketLength);
  FImage.SetByte(OfsFlags1, 0x80);
  FImage.SetByte(OfsFlags2, 0);
  FImage.SetByte(OfsHeaderDataLength, 0);
  // The three reserved bits are ones and the optional fields are marked absent.
  FImage.SetByte(OfsExtension, 0x0E);
}

// BuildHeader copies this length as it stands and does not derive it, so the caller must set it to
// match the payload.
void TMPEG2_video_pack::SetPacketLength(std::uint16_t N) { FImage.SetBE16(OfsLength, N); }
std::uint16_t TMPEG2_video_pack::GetPacketLength() const { return FImage.GetBE16(OfsLength); }

void TMPEG2_video_pack::SetOriginalOrCopy(bool B) { FImage.SetByte(OfsFlags1, B ? 0x81 : 0x80); }

// The value 1 would mean a decoding stamp without a presentation stamp, which MPEG forbids. It is
// refused before the image changes, and BuildHeader relies on that.
void TMPEG2_video_pack::SetPTSDTSFlags(int F) {
  if (F != 0 && F != 2 && F != 3)
    throw EIfoAssertion(Fmt(QStringLiteral("PES header: PTS_DTS_flags %d (only 0, 2 or 3)"), F));
  FImage.SetBits(OfsFlags2, 0xC0, static_cast<std::uint8_t>(F << 6));
}
int TMPEG2_video_pack::GetPTSDTSFlags() const { return FImage.GetByte(OfsFlags2) >> 6; }

void TMPEG2_video_pack::SetExtensionFlag(bool B) { FImage.SetBits(OfsFlags2, 0x01, B ? 1 : 0); }
bool TMPEG2_video_pack::GetExtensionFlag() const { return FImage.GetByte(OfsFlags2) & 0x01; }

// BuildHeader overwrites this value with the length it computes from the flags.
void TMPEG2_video_pack::SetHeaderDataLength(std::uint8_t N) { FImage.SetByte(OfsHeaderDataLength, N); }
int TMPEG2_video_pack::GetHeaderDataLength() const { return FImage.GetByte(OfsHeaderDataLength); }

// Rewrites the whole extension byte. The flag has no effect on the output unless the extension
// flag is set too.
void TMPEG2_video_pack::SetPSTDBufferFlag(bool B) { FImage.SetByte(OfsExtension, B ? 0x1E : 0x0E); }
bool TMPEG2_video_pack::GetPSTDBufferFlag() const { return FImage.GetByte(OfsExtension) & 0x10; }

void TMPEG2_video_pack::SetPSTDBuffer(std::uint16_t V) { FImage.SetBE16(OfsPSTD, V); }

// The stamp may be set before or after the flags, since BuildHeader renews the prefix. The result
// is false if T does not fit in 33 bits.
bool TMPEG2_video_pack::SetPTS(std::int64_t T) {
  return EncodeTimeStamp(FImage.Window<5>(OfsPTS), static_cast<std::uint8_t>(GetPTSDTSFlags()), T);
}

bool TMPEG2_video_pack::SetDTS(std::int64_t T) { return EncodeTimeStamp(FImage.Window<5>(OfsDTS), 0x1, T); }

// Works on the image as well as the buffer: it corrects the stamp prefixes and the header data
// length before copying. The image keeps a fixed slot for each optional field, while the output
// closes up the gaps. With both stamps, the extension with its buffer field, and stuffing, the
// data length is 10 + 3 + 3 = 16 and the header 9 + 16 = 25 bytes.
int TMPEG2_video_pack::BuildHeader(std::span<std::uint8_t> Buffer) {
  if (Buffer.size() < static_cast<std::size_t>(MaxHeaderSize))
    throw EIfoAssertion(Fmt(QStringLiteral("PES header: buffer of %d bytes, %d needed"),
                            static_cast<std::int64_t>(Buffer.size()), MaxHeaderSize));
  const int flags = GetPTSDTSFlags();
  int dataLength = 0;
  // The prefix of each time stamp follows from the flags, whatever the flags were
  // when the stamp was set.
  switch (flags) {
    case 0: break;
    case 2:
      dataLength = 5;
      FImage.SetBits(OfsPTS, 0xF0, 0x20);
      break;
    case 3:
      dataLength = 10;
      FImage.SetBits(OfsPTS, 0xF0, 0x30);
      FImage.SetBits(OfsDTS, 0xF0, 0x10);
      break;
    default: return 0;  // not reachable: SetPTSDTSFlags refuses other values
  }
  const bool extension = GetExtensionFlag();
  const bool pstd = extension && GetPSTDBufferFlag();
  if (extension) dataLength += pstd ? 3 : 1;
  if (FStuffing) dataLength += 3;
  // Must be stored before the copy below, because it is the last of the first nine bytes.
  FImage.SetByte(OfsHeaderDataLength, static_cast<std::uint8_t>(dataLength));

  const auto image = FImage.Bytes();
  std::size_t n = 0;
  auto put = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) Buffer[n++] = image[from + i];
  };
  put(OfsStartCode, 9);
  if (flags == 2) put(OfsPTS, 5);
  // One copy of ten bytes covers both stamps, which relies on the DTS slot directly following the
  // PTS slot.
  if (flags == 3) put(OfsPTS, 10);
  if (extension) {
    put(OfsExtension, 1);
    if (pstd) put(OfsPSTD, 2);
  }
  if (FStuffing)
    for (int i = 0; i < 3; ++i) Buffer[n++] = 0xFF;
  return static_cast<int>(n);
}

int TMPEG2_video_pack::WriteToStream(TStream& Stream) {
  std::array<std::uint8_t, MaxHeaderSize> buffer{};
  const int size = BuildHeader(buffer);
  return static_cast<int>(Stream.Write(buffer.data(), size));
}

// ---------------------------------------------------------------------------
// TMPEG2_Nav_Pack

namespace {

// PCI offsets
constexpr std::size_t PciLbn = 0x00, PciUopCtl = 0x08, PciStartPtm = 0x0C, PciEndPtm = 0x10, PciSeqEndPtm = 0x14,
                      PciElapsed = 0x18, PciHliStatus = 0x60, PciHliStartPtm = 0x62, PciHliEndPtm = 0x66,
                      PciBtnSelEndPtm = 0x6A, PciGroups = 0x6E, PciGroups23 = 0x6F, PciBtnOfn = 0x70, PciBtnNs = 0x71,
                      PciNslBtnNs = 0x72, PciForcedSelect = 0x74, PciForcedAction = 0x75, PciColorTable = 0x76,
                      PciButtons = 0x8E, ButtonEntrySize = 18, ButtonCommand = 10;
// DSI offsets
constexpr std::size_t DsiScr = 0x00, DsiLbn = 0x04, DsiVobuEa = 0x08, DsiRef1 = 0x0C, DsiRef2 = 0x10, DsiRef3 = 0x14,
                      DsiVobIdn = 0x18, DsiCellIdn = 0x1B, DsiElapsed = 0x1C, DsiVobVStart = 0x2C, DsiVobVEnd = 0x30,
                      DsiForward = 0xEA, DsiBackward = 0x13E, DsiAudioSync = 0x192, DsiSubpSync = 0x1A2;

// Private stream 2 packet headers: length 980 with sub-stream 0 (PCI) and
// length 1018 with sub-stream 1 (DSI).
constexpr std::array<std::uint8_t, TMPEG2_Nav_Pack::PacketHeaderSize> PciHeader = {0x00, 0x00, 0x01, 0xBF,
                                                                                   0x03, 0xD4, 0x00};
// The length field counts the bytes after it, including the sub-stream byte: 0x03FA is 1018, one
// byte plus 1017 of DSI.
constexpr std::array<std::uint8_t, TMPEG2_Nav_Pack::PacketHeaderSize> DsiHeader = {0x00, 0x00, 0x01, 0xBF,
                                                                                   0x03, 0xFA, 0x01};

// Called before an offset is formed from the index, so a bad index throws without changing the
// block.
void CheckIndex(const char* what, int Index, int Count) {
  if (Index < 0 || Index >= Count)
    throw EIfoAssertion(Fmt(QStringLiteral("Navigation pack: %s index %d outside 0..%d"), what, Index, Count - 1));
}

// Word Index of a table of Count 32-bit words at Offset.
template <std::size_t N>
void SetTableWord(TBEBytes<N>& Block, std::size_t Offset, const char* what, int Index, int Count, std::uint32_t V) {
  // The tables lie back to back. The backward table starts 0x13E - 0xEA = 84 bytes, or 21 words,
  // after the forward one, so an unchecked forward index of 21 would overwrite the first backward
  // entry.
  CheckIndex(what, Index, Count);
  Block.SetBE32(Offset + 4 * static_cast<std::size_t>(Index), V);
}

}  // namespace

// The frame rate is kept, so it need not be set again for each pack.
void TMPEG2_Nav_Pack::Clear() {
  FPCI.Clear();
  FDSI.Clear();
}

// Both blocks carry the pack's sector number, and setting them together keeps them equal.
void TMPEG2_Nav_Pack::SetNavPackLBN(std::uint32_t V) {
  FPCI.SetBE32(PciLbn, V);
  FDSI.SetBE32(DsiLbn, V);
}
void TMPEG2_Nav_Pack::SetVobuUopCtl(std::uint32_t V) { FPCI.SetBE32(PciUopCtl, V); }
void TMPEG2_Nav_Pack::SetVobuStartPTM(std::uint32_t V) { FPCI.SetBE32(PciStartPtm, V); }
void TMPEG2_Nav_Pack::SetVobuEndPTM(std::uint32_t V) { FPCI.SetBE32(PciEndPtm, V); }
void TMPEG2_Nav_Pack::SetVobuSeqEndPTM(std::uint32_t V) { FPCI.SetBE32(PciSeqEndPtm, V); }

// Encodes the time once into the PCI and copies those four bytes to the DSI, so the two cannot
// differ. It uses the frame rate current at the call, which must therefore be set first.
void TMPEG2_Nav_Pack::SetCellElapsedTime(std::uint32_t Frames) {
  const auto eltm = FPCI.Window<4>(PciElapsed);
  EncodeDVDTime(eltm, Frames, FFrameRate);
  std::copy(eltm.begin(), eltm.end(), FDSI.Window<4>(DsiElapsed).begin());
}

void TMPEG2_Nav_Pack::SetHighlightStatus(std::uint16_t V) { FPCI.SetBE16(PciHliStatus, V & 3); }
void TMPEG2_Nav_Pack::SetHighlightStartPTM(std::uint32_t V) { FPCI.SetBE32(PciHliStartPtm, V); }
void TMPEG2_Nav_Pack::SetHighlightEndPTM(std::uint32_t V) { FPCI.SetBE32(PciHliEndPtm, V); }
void TMPEG2_Nav_Pack::SetButtonSelectEndPTM(std::uint32_t V) { FPCI.SetBE32(PciBtnSelEndPtm, V); }

void TMPEG2_Nav_Pack::SetButtonGroupCount(int V) {
  // Bits 7-6 are reserved and must stay 0 for readers that check them.
  FPCI.SetBits(PciGroups, 0xF0, static_cast<std::uint8_t>((V & 0x03) << 4));
}
// The mask takes in the reserved bits 7 and 3, which become 0, and spares bits 6-4, where the
// group count lies.
void TMPEG2_Nav_Pack::SetButtonGroup1DisplayType(int V) {
  FPCI.SetBits(PciGroups, 0x8F, static_cast<std::uint8_t>(V & 0x07));
}
// Groups 2 and 3 share a byte. This one owns bits 6-4 and leaves the low three bits to group 3;
// the setter for group 3 does the reverse.
void TMPEG2_Nav_Pack::SetButtonGroup2DisplayType(int V) {
  FPCI.SetBits(PciGroups23, 0xF8, static_cast<std::uint8_t>((V & 0x07) << 4));
}
void TMPEG2_Nav_Pack::SetButtonGroup3DisplayType(int V) {
  FPCI.SetBits(PciGroups23, 0x8F, static_cast<std::uint8_t>(V & 0x07));
}
void TMPEG2_Nav_Pack::SetButtonOffsetNumber(std::uint8_t V) { FPCI.SetByte(PciBtnOfn, V); }
void TMPEG2_Nav_Pack::SetButtonCount(std::uint8_t V) { FPCI.SetByte(PciBtnNs, V); }
void TMPEG2_Nav_Pack::SetNumericSelectButtonCount(std::uint8_t V) { FPCI.SetByte(PciNslBtnNs, V); }
void TMPEG2_Nav_Pack::SetForcedSelectButton(std::uint8_t V) { FPCI.SetByte(PciForcedSelect, V); }
void TMPEG2_Nav_Pack::SetForcedActionButton(std::uint8_t V) { FPCI.SetByte(PciForcedAction, V); }
std::span<std::uint8_t, 24> TMPEG2_Nav_Pack::GetButtonColorTable() { return FPCI.Window<24>(PciColorTable); }

// Button entries are 18 bytes each, starting at 0x8E, so index 2 lies at 0x8E + 36 = 0xB2. The
// button setters go through here and so share its range check.
std::size_t TMPEG2_Nav_Pack::ButtonOffset(int Index) {
  CheckIndex("button", Index, MaxButtons);
  return PciButtons + ButtonEntrySize * static_cast<std::size_t>(Index);
}

void TMPEG2_Nav_Pack::SetButtonColorNumber(int Index, int V) {
  FPCI.SetBits(ButtonOffset(Index), 0xC0, static_cast<std::uint8_t>(V << 6));
}
// A 10-bit coordinate split over two bytes: the upper six bits sit below the colour number, the
// lower four at the top of the next byte. 300 is 0x12C, stored as 0x12 and 0xC0.
void TMPEG2_Nav_Pack::SetButtonXStart(int Index, int V) {
  const std::size_t b = ButtonOffset(Index);
  FPCI.SetBits(b, 0x3F, static_cast<std::uint8_t>(V >> 4));
  FPCI.SetBits(b + 1, 0xF0, static_cast<std::uint8_t>(V << 4));
}
// The upper two bits share the byte that holds the low bits of the start. 500 is 0x1F4: 1 goes
// into that byte and 0xF4 into the next.
void TMPEG2_Nav_Pack::SetButtonXEnd(int Index, int V) {
  const std::size_t b = ButtonOffset(Index);
  FPCI.SetBits(b + 1, 0x03, static_cast<std::uint8_t>(V >> 8));
  FPCI.SetByte(b + 2, static_cast<std::uint8_t>(V));
}
// This flag is bit 6 of the byte whose low six bits hold the upper part of the Y start, so both
// setters use masks.
void TMPEG2_Nav_Pack::SetButtonAutoAction(int Index, bool B) {
  FPCI.SetBits(ButtonOffset(Index) + 3, 0x40, B ? 0x40 : 0);
}
// The Y pair repeats the X layout three bytes further on.
void TMPEG2_Nav_Pack::SetButtonYStart(int Index, int V) {
  const std::size_t b = ButtonOffset(Index);
  FPCI.SetBits(b + 3, 0x3F, static_cast<std::uint8_t>(V >> 4));
  FPCI.SetBits(b + 4, 0xF0, static_cast<std::uint8_t>(V << 4));
}
void TMPEG2_Nav_Pack::SetButtonYEnd(int Index, int V) {
  const std::size_t b = ButtonOffset(Index);
  FPCI.SetBits(b + 4, 0x03, static_cast<std::uint8_t>(V >> 8));
  FPCI.SetByte(b + 5, static_cast<std::uint8_t>(V));
}
// The neighbour button number has six bits; larger values lose their upper bits, so 64 becomes 0.
void TMPEG2_Nav_Pack::SetButtonUp(int Index, int V) { FPCI.SetByte(ButtonOffset(Index) + 6, V & 0x3F); }
void TMPEG2_Nav_Pack::SetButtonDown(int Index, int V) { FPCI.SetByte(ButtonOffset(Index) + 7, V & 0x3F); }
void TMPEG2_Nav_Pack::SetButtonLeft(int Index, int V) { FPCI.SetByte(ButtonOffset(Index) + 8, V & 0x3F); }
void TMPEG2_Nav_Pack::SetButtonRight(int Index, int V) { FPCI.SetByte(ButtonOffset(Index) + 9, V & 0x3F); }
// A writable view of the last eight bytes of the entry, 10 to 17; what the caller writes there
// goes straight into the PCI.
std::span<std::uint8_t, 8> TMPEG2_Nav_Pack::GetButtonCommand(int Index) {
  return FPCI.Window<8>(ButtonOffset(Index) + ButtonCommand);
}

// This field has 32 bits while GetSCRBase can return 33, so passing that value here drops its top
// bit.
void TMPEG2_Nav_Pack::SetNavPackSCR(std::uint32_t V) { FDSI.SetBE32(DsiScr, V); }
void TMPEG2_Nav_Pack::SetVobuEndAddress(std::uint32_t V) { FDSI.SetBE32(DsiVobuEa, V); }
void TMPEG2_Nav_Pack::SetFirstRefEndAddress(std::uint32_t V) { FDSI.SetBE32(DsiRef1, V); }
void TMPEG2_Nav_Pack::SetSecondRefEndAddress(std::uint32_t V) { FDSI.SetBE32(DsiRef2, V); }
void TMPEG2_Nav_Pack::SetThirdRefEndAddress(std::uint32_t V) { FDSI.SetBE32(DsiRef3, V); }
void TMPEG2_Nav_Pack::SetVobIdn(std::uint16_t V) { FDSI.SetBE16(DsiVobIdn, V); }
void TMPEG2_Nav_Pack::SetCellIdn(std::uint8_t V) { FDSI.SetByte(DsiCellIdn, V); }
void TMPEG2_Nav_Pack::SetVobVideoStartPTM(std::uint32_t V) { FDSI.SetBE32(DsiVobVStart, V); }
void TMPEG2_Nav_Pack::SetVobVideoEndPTM(std::uint32_t V) { FDSI.SetBE32(DsiVobVEnd, V); }

// A writable view of raw bytes: the caller has to store the words in big-endian order, which
// SetForwardSearch does by itself.
std::span<std::uint8_t, 4 * TMPEG2_Nav_Pack::SearchEntries> TMPEG2_Nav_Pack::GetForwardSearchTable() {
  return FDSI.Window<4 * SearchEntries>(DsiForward);
}
std::span<std::uint8_t, 4 * TMPEG2_Nav_Pack::SearchEntries> TMPEG2_Nav_Pack::GetBackwardSearchTable() {
  return FDSI.Window<4 * SearchEntries>(DsiBackward);
}
void TMPEG2_Nav_Pack::SetForwardSearch(int Index, std::uint32_t V) {
  SetTableWord(FDSI, DsiForward, "forward search", Index, SearchEntries, V);
}
void TMPEG2_Nav_Pack::SetBackwardSearch(int Index, std::uint32_t V) {
  SetTableWord(FDSI, DsiBackward, "backward search", Index, SearchEntries, V);
}
void TMPEG2_Nav_Pack::SetSubpictureSyncAddress(int Index, std::uint32_t V) {
  SetTableWord(FDSI, DsiSubpSync, "sub-picture sync", Index, SubpictureStreams, V);
}
void TMPEG2_Nav_Pack::SetAudioSyncAddress(int Index, std::uint16_t V) {
  // Audio entries are 16 bits wide, so they do not use SetTableWord. The sub-picture table starts
  // 16 bytes further on, right where an index of 8 would write.
  CheckIndex("audio sync", Index, AudioStreams);
  FDSI.SetBE16(DsiAudioSync + 2 * static_cast<std::size_t>(Index), V);
}

// Writes the PCI packet, then the DSI packet, without a pack header; that has to be in the stream
// already. The two packets take 6 + 980 + 6 + 1018 = 2010 bytes, which with a 14-byte pack header
// and a 24-byte system header fill one 2048-byte sector.
int TMPEG2_Nav_Pack::WriteToStream(TStream& Stream) const {
  std::array<std::uint8_t, WriteSize> out{};
  auto it = out.begin();
  it = std::copy(PciHeader.begin(), PciHeader.end(), it);
  it = std::copy(FPCI.Bytes().begin(), FPCI.Bytes().end(), it);
  it = std::copy(DsiHeader.begin(), DsiHeader.end(), it);
  std::copy(FDSI.Bytes().begin(), FDSI.Bytes().end(), it);
  return static_cast<int>(Stream.Write(out.data(), WriteSize));
}
