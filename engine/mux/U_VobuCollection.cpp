/*
 * Collects facts about a VOB set while it is multiplexed and turns them on request into the packed
 * values, lengths and time map that an IFO needs. VOBUs are appended in writing order, and streams
 * are filed in slots taken from the low bits of their stream id. The derived values are computed
 * from the current state at each call and nothing is cached, so they are complete only once the
 * last VOBU and stream have been added. Stream getters answer an index out of range with zero,
 * false or an empty text. Clear() must run before the object serves another VOB set.
 */
#include "mux/U_VobuCollection.h"

#include "U_DVDPalette.h"
#include "U_IfoAddressTables.h"

#include <algorithm>
#include <cmath>

// A null argument is replaced by a default cell, because Items() dereferences its entries
// unchecked. Each cell has its own heap block, so the returned reference stays valid while the
// list grows, until Clear().
TCell& TCellList::Add(std::unique_ptr<TCell> Cell) {
  if (!Cell) Cell = std::make_unique<TCell>();
  FItems.push_back(std::move(Cell));
  return *FItems.back();
}

TVobuCollection::TVobuCollection(const TDVDPalette* Palette) : FPalette(Palette) {
  // Clear() leaves these flags alone, so they are set just once, here. With all four on,
  // GetSubpictureStreamControl() puts the stream number into all four of its bytes.
  for (auto& modes : FSubpictureDisplayModes) modes.fill(true);
}

TVobuCollection::~TVobuCollection() { Clear(); }

// Destroys the cells and VOBU records, so pointers and references obtained from Cells(), Items()
// or AddVobu() must not be used afterwards.
void TVobuCollection::Clear() {
  FVobus.clear();
  FCells.Clear();
  FLastSector = 0;
  FFrameRate = 25;
  FAudioCount = 0;
  FAudioLanguages = {};
  FAudioCodingModes = {};
  FAudioChannels = {};
  FAudioCodeExtensions = {};
  FBytesWritten = 0;
  // A collection used again for another VOB set must not report the sub-picture
  // streams of the previous one.
  FSubpicturePresent = {};
  FSubpictureLanguages = {};
  FSubpictureCodeExtensions = {};
  FAudioPacks = 0;
  FSubpicturePacks = 0;
  FUnderflowCount = FUnderflowPeak = FOverflowCount = FOverflowPeak = 0;
}

TVobuData& TVobuCollection::AddVobu(const TCell& Cell, std::int32_t StartSector, std::int64_t StartTime,
                                    std::int64_t GroupDuration, int Packs) {
  TVobuData v;
  v.Chapter = Cell.Chapter;
  v.VobId = Cell.VobId;
  v.StartSector = StartSector;
  v.StartTime = StartTime;
  v.EndTime = StartTime + GroupDuration;
  FVobus.push_back(v);
  // The last sector is inclusive: 50 packs from sector 100 end at 149. A pack count below 1 is
  // taken as one sector, so the end never falls before the start.
  const std::int32_t last = StartSector + std::max(Packs, 1) - 1;
  if (last > FLastSector || FLastSector < 0) FLastSector = last;
  return FVobus.back();
}

// --- languages -------------------------------------------------------------

void TVobuCollection::StoreLanguage(std::array<char, 2>& Slot, const QString& Text) {
  // Emptying the slot first means that a text rejected below also erases the language stored
  // earlier. Only the first two characters count, so "ENG" is stored as "en".
  Slot = {};
  if (Text.size() < 2) return;
  const char16_t a = Text[0].unicode(), b = Text[1].unicode();
  // A DVD language code is two ASCII letters; anything else is no language.
  if (a == 0 || b == 0 || a > 0x7F || b > 0x7F) return;
  auto low = [](char16_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); };
  Slot = {low(a), low(b)};
}

QString TVobuCollection::LanguageText(const std::array<char, 2>& Slot) {
  QString s;
  for (char c : Slot) {
    // A zero byte marks an unset slot, which therefore reads back as an empty string.
    if (c == 0) break;
    s += QLatin1Char(c);
  }
  return s;
}

void TVobuCollection::SetAudioLanguage(int Index, const QString& Text) {
  if (Index >= 0 && Index < MaxAudioStreams) StoreLanguage(FAudioLanguages[Index], Text);
}

QString TVobuCollection::GetAudioLanguage(int Index) const {
  return Index >= 0 && Index < MaxAudioStreams ? LanguageText(FAudioLanguages[Index]) : QString();
}

void TVobuCollection::SetSubpictureLanguage(int Index, const QString& Text) {
  if (Index >= 0 && Index < MaxSubpictureStreams) StoreLanguage(FSubpictureLanguages[Index], Text);
}

QString TVobuCollection::GetSubpictureLanguage(int Index) const {
  return Index >= 0 && Index < MaxSubpictureStreams ? LanguageText(FSubpictureLanguages[Index]) : QString();
}

// --- streams -----------------------------------------------------------------

bool TVobuCollection::AddAudioStream(const TMuxStreamInfo& Stream, std::uint8_t StreamId) {
  // Ids that differ only above the low three bits share a slot: 0x80 and 0x88 both give 0.
  const int slot = StreamId & 7;
  // A channel count of zero doubles as the mark of a free slot. That is why the count is clamped
  // to at least 1 below: a stream reporting 0 channels would otherwise look new again and raise
  // FAudioCount twice.
  const bool fresh = FAudioChannels[slot] == 0;
  if (fresh) ++FAudioCount;
  FAudioChannels[slot] = static_cast<std::uint8_t>(std::clamp(Stream.Channels, 1, 8));
  std::uint8_t mode = 2;  // MPEG audio
  // FFmpeg numbers its PCM codecs in one block that ends before the first ADPCM id, so a range
  // test covers them. A codec matching none of the branches keeps mode 2.
  if (Stream.Codec >= AV_CODEC_ID_PCM_S16LE && Stream.Codec < AV_CODEC_ID_ADPCM_IMA_QT)
    mode = 4;
  else if (Stream.Codec == AV_CODEC_ID_AC3)
    mode = 0;
  else if (Stream.Codec == AV_CODEC_ID_DTS)
    mode = 6;
  FAudioCodingModes[slot] = mode;
  SetAudioLanguage(slot, Stream.Language);
  return fresh;
}

std::uint8_t TVobuCollection::GetAudioCodingMode(int Index) const {
  return Index >= 0 && Index < MaxAudioStreams ? FAudioCodingModes[Index] : 0;
}

int TVobuCollection::GetAudioChannels(int Index) const {
  return Index >= 0 && Index < MaxAudioStreams ? FAudioChannels[Index] : 0;
}

std::uint8_t TVobuCollection::GetAudioCodeExtension(int Index) const {
  return Index >= 0 && Index < MaxAudioStreams ? FAudioCodeExtensions[Index] : 0;
}

void TVobuCollection::AddSubpictureStream(const TMuxStreamInfo& Stream, std::uint8_t StreamId) {
  // A second stream with the same low five bits replaces the language but does not raise
  // GetSubpictureCount(), which counts occupied slots.
  const int slot = StreamId & 31;
  SetSubpictureLanguage(slot, Stream.Language);
  FSubpicturePresent[slot] = true;
}

int TVobuCollection::GetSubpictureCount() const {
  return static_cast<int>(std::count(FSubpicturePresent.begin(), FSubpicturePresent.end(), true));
}

bool TVobuCollection::SubpicturePresent(int Slot) const {
  return Slot >= 0 && Slot < MaxSubpictureStreams && FSubpicturePresent[Slot];
}

std::uint8_t TVobuCollection::GetSubpictureCodeExtension(int Index) const {
  return Index >= 0 && Index < MaxSubpictureStreams ? FSubpictureCodeExtensions[Index] : 0;
}

bool TVobuCollection::GetSubpictureDisplayMode(int Index, int Mode) const {
  if (Index < 0 || Index >= MaxSubpictureStreams || Mode < 0 || Mode > 3) return false;
  return FSubpictureDisplayModes[Index][Mode];
}

std::uint32_t TVobuCollection::GetPaletteColor(int Index) const {
  return FPalette && Index >= 0 && Index < TDVDPalette::MaxColors ? FPalette->GetColor(Index) : 0;
}

// --- statistics --------------------------------------------------------------

void TVobuCollection::AddOverflow(int Excess) {
  FOverflowPeak = std::max(FOverflowPeak, Excess);
  ++FOverflowCount;
}

void TVobuCollection::AddUnderflow(int Deficit) {
  // The deficit arrives negative and the peak is kept as a positive size: -500 is recorded as 500.
  FUnderflowPeak = std::max(FUnderflowPeak, -Deficit);
  ++FUnderflowCount;
}

// --- for the IFO authoring ---------------------------------------------------

std::array<std::uint8_t, 8> TVobuCollection::GetAudioAttributes(int Index) const {
  std::array<std::uint8_t, 8> a{};
  if (Index < 0 || Index >= FAudioCount || Index >= MaxAudioStreams) return a;
  const bool lang = FAudioLanguages[Index][0] != 0;
  // The coding mode fills the top three bits and the value 4 flags a language: DTS (6) with a
  // language gives 0xC4, PCM (4) without one 0x80.
  a[0] = static_cast<std::uint8_t>((FAudioCodingModes[Index] << 5) | (lang ? 4 : 0));
  // Channels are stored less one, so six become 5. The floor of 1 keeps an unset slot at 0 instead
  // of wrapping to 255.
  a[1] = static_cast<std::uint8_t>(std::max(FAudioChannels[Index], std::uint8_t{1}) - 1);  // 48 kHz
  a[2] = static_cast<std::uint8_t>(FAudioLanguages[Index][0]);
  a[3] = static_cast<std::uint8_t>(FAudioLanguages[Index][1]);
  a[5] = FAudioCodeExtensions[Index];
  return a;
}

std::array<std::uint8_t, 6> TVobuCollection::GetSubpictureAttributes(int Slot) const {
  std::array<std::uint8_t, 6> a{};
  // Occupied slots need not be contiguous, so the test is the slot's own flag and not a comparison
  // with GetSubpictureCount().
  if (!SubpicturePresent(Slot)) return a;
  a[0] = FSubpictureLanguages[Slot][0] != 0 ? 1 : 0;
  a[2] = static_cast<std::uint8_t>(FSubpictureLanguages[Slot][0]);
  a[3] = static_cast<std::uint8_t>(FSubpictureLanguages[Slot][1]);
  a[5] = FSubpictureCodeExtensions[Slot];
  return a;
}

std::uint16_t TVobuCollection::GetAudioStreamControl(int Index) const {
  if (Index < 0 || Index >= FAudioCount) return 0;
  // The top bit marks the stream as available and its number sits in the low bits of the high
  // byte: index 2 gives 0x8200.
  return static_cast<std::uint16_t>(0x8000 + (Index & 7) * 256);
}

std::uint32_t TVobuCollection::GetSubpictureStreamControl(int Slot) const {
  if (!SubpicturePresent(Slot)) return 0;
  const auto s = static_cast<std::uint32_t>(Slot);
  // One byte per display mode, with the availability flag in bit 31. A slot is at most 31, so even
  // shifted by 24 it cannot reach that flag. Slot 3 with all modes on gives 0x83030303.
  std::uint32_t v = 0x80000000u;
  const auto& modes = FSubpictureDisplayModes[Slot];
  if (modes[0]) v |= s << 24;  // 4:3
  if (modes[1]) v |= s << 16;  // wide
  if (modes[2]) v |= s << 8;   // letterbox
  if (modes[3]) v |= s;        // pan-scan
  return v;
}

std::int64_t TVobuCollection::GetPlaybackFrames() const {
  std::int64_t sum = 0;
  for (const TVobuData& v : FVobus) sum += v.Duration();
  // Dividing once after summing loses less than one frame in total, where rounding per VOBU would
  // add up. At 25 frames per second, 45000 ticks give 12.
  return sum * FFrameRate / 90000;
}

double TVobuCollection::GetEndTimeMs() const {
  // There are 90 ticks to a millisecond. This is the end stamp of the last VOBU written, not the
  // sum of durations that GetPlaybackFrames() uses.
  return FVobus.empty() ? 0.0 : static_cast<double>(FVobus.back().EndTime) / 90.0;
}

int TVobuCollection::TimeMapUnit(int MinUnit) const {
  const double seconds = std::max(GetEndTimeMs(), 0.0) / 1000.0;
  // Rounding up keeps the map within its limit: three hours are 10800 s, and 10800 / 2048 = 5.27
  // gives 6, which overrides a MinUnit of 4. Up to 8192 s a unit of 4 is enough.
  const int needed = static_cast<int>(std::ceil(seconds / MaxTimeMapEntries));
  // The unit is a byte in the table.
  return std::clamp(std::max(MinUnit, needed), 1, 255);
}

std::unique_ptr<TTime_Map> TVobuCollection::BuildTimeMap(int Unit) const {
  const int unit = TimeMapUnit(Unit);
  const std::int64_t end = FVobus.empty() ? 0 : FVobus.back().EndTime;
  // The cap still matters after the unit has been chosen, since a unit held at 255 cannot stretch
  // to cover a title of any length.
  const int count = std::min(TTime_Map::EntryCountFor(end, unit), MaxTimeMapEntries);
  if (count <= 0) return nullptr;
  std::vector<TTimeMapVobu> vobus;
  vobus.reserve(FVobus.size());
  for (const TVobuData& v : FVobus)
    vobus.push_back({static_cast<std::uint32_t>(v.StartSector), v.StartTime, v.Chapter});
  auto map = std::make_unique<TTime_Map>(nullptr);
  map->SetFrameRate(static_cast<std::uint8_t>(FFrameRate));
  // Creates a single map with count entries, which is the map 0 that the calls below fill. The
  // unit passed on is the adjusted one, so that entries and stored unit agree.
  map->Init({count});
  map->SetTimeUnit(0, static_cast<std::uint8_t>(unit));
  map->SetEntries(0, TTime_Map::ComputeEntries(vobus, count, unit));
  return map;
}
