#pragma once
// The record of one VOB set as it was multiplexed: every VOBU and cell written,
// the audio and sub-picture streams with their languages, frame rate and display
// flags, the sizes written and the decoder-buffer statistics. The multiplexer and
// the menu encoder fill it; the engine reads its sizes and statistics, and the IFO
// authoring builds the address tables, program chain, stream attributes and time
// map from it.

#include "mux/OutputFormat.h"
#include "mux/U_DvdPacketInfo.h"

#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class TDVDPalette;
class TTime_Map;

// One DVD cell of the VOB set, created by the VOBU builder.
class TCell {
public:
  std::uint8_t Chapter = 0;  // written as the cell id
  std::uint16_t VobId = 0;
  std::int32_t FirstSector = 0;
  std::int32_t LastSector = 0;
  std::int32_t LastVobuStart = 0;  // start sector of its last VOBU
  std::int64_t StartTime = 0;      // 90 kHz
  std::int64_t Duration = 0;       // the sum of its groups' durations
  std::int64_t VobStart = 0;
  const IMenuHighlight* MenuPage = nullptr;  // the first VOBU's page
  int VobuCount = 0;
};

class TCellList {
public:
  TCell& Add(std::unique_ptr<TCell> Cell = std::make_unique<TCell>());
  int Count() const { return static_cast<int>(FItems.size()); }
  TCell& Items(int Index) { return *FItems.at(static_cast<std::size_t>(Index)); }
  const TCell& Items(int Index) const { return *FItems.at(static_cast<std::size_t>(Index)); }
  // Null when empty.
  TCell* Last() { return FItems.empty() ? nullptr : FItems.back().get(); }
  void Clear() { FItems.clear(); }

private:
  std::vector<std::unique_ptr<TCell>> FItems;
};

// One VOBU written.
class TVobuData {
public:
  std::uint8_t Chapter = 0;  // the cell id of its cell
  std::int32_t StartSector = 0;
  std::uint16_t VobId = 0;
  std::int64_t StartTime = 0;  // 90 kHz
  std::int64_t EndTime = 0;    // start time + group duration
  std::int64_t Duration() const { return EndTime > StartTime ? EndTime - StartTime : 0; }
};

class TVobuCollection {
public:
  static constexpr int MaxAudioStreams = 8;
  static constexpr int MaxSubpictureStreams = 32;
  // A DVD time map holds at most this many entries.
  static constexpr int MaxTimeMapEntries = 2048;

  explicit TVobuCollection(const TDVDPalette* Palette = nullptr);
  ~TVobuCollection();
  TVobuCollection(const TVobuCollection&) = delete;
  TVobuCollection& operator=(const TVobuCollection&) = delete;

  // Empties the VOBUs and cells and resets streams, sizes and statistics; the wide
  // and pulldown flags and the palette belong to the title set and stay.
  void Clear();

  // The VOBUs in writing order.
  int Count() const { return static_cast<int>(FVobus.size()); }
  const TVobuData& Items(int Index) const { return FVobus.at(static_cast<std::size_t>(Index)); }
  TCellList& Cells() { return FCells; }
  const TCellList& Cells() const { return FCells; }

  // Records one written VOBU of Cell with Packs sectors (its navigation pack
  // included) from StartSector.
  TVobuData& AddVobu(const TCell& Cell, std::int32_t StartSector, std::int64_t StartTime,
                     std::int64_t GroupDuration, int Packs);
  std::int32_t LastSector() const { return FLastSector; }

  int FrameRate() const { return FFrameRate; }
  void SetFrameRate(int Value) { FFrameRate = Value; }
  bool Wide() const { return FWide; }
  void SetWide(bool Value) { FWide = Value; }
  bool Pulldown() const { return FPulldown; }
  void SetPulldown(bool Value) { FPulldown = Value; }

  // Audio: slot StreamId and 7. True for a stream new to its slot (which raises
  // the count); a later stream in the same slot overwrites its attributes.
  bool AddAudioStream(const TMuxStreamInfo& Stream, std::uint8_t StreamId);
  int AudioStreamCount() const { return FAudioCount; }
  void SetAudioLanguage(int Index, const QString& Text);
  QString GetAudioLanguage(int Index) const;
  std::uint8_t GetAudioCodingMode(int Index) const;
  int GetAudioChannels(int Index) const;
  std::uint8_t GetAudioCodeExtension(int Index) const;

  // Sub-pictures: slot StreamId and 31.
  void AddSubpictureStream(const TMuxStreamInfo& Stream, std::uint8_t StreamId);
  int GetSubpictureCount() const;
  bool SubpicturePresent(int Slot) const;
  void SetSubpictureLanguage(int Index, const QString& Text);
  QString GetSubpictureLanguage(int Index) const;
  std::uint8_t GetSubpictureCodeExtension(int Index) const;
  // Mode 0 4:3, 1 wide, 2 letterbox, 3 pan-scan.
  bool GetSubpictureDisplayMode(int Index, int Mode) const;

  const TDVDPalette* Palette() const { return FPalette; }
  void SetPalette(const TDVDPalette* Palette) { FPalette = Palette; }
  // 0 without a palette.
  std::uint32_t GetPaletteColor(int Index) const;

  // Sizes.
  std::int64_t BytesWritten() const { return FBytesWritten; }
  void AddBytesWritten(std::int64_t Bytes) { FBytesWritten += Bytes; }
  int AudioPacks() const { return FAudioPacks; }
  int SubpicturePacks() const { return FSubpicturePacks; }
  void AddAudioPack() { ++FAudioPacks; }
  void AddSubpicturePack() { ++FSubpicturePacks; }
  // The bytes of audio written; bytes written minus this is the video's share.
  std::int64_t GetSize() const { return static_cast<std::int64_t>(FAudioPacks) * 2048; }

  // Decoder-buffer statistics.
  void AddOverflow(int Excess);
  void AddUnderflow(int Deficit);  // Deficit is negative
  int OverflowCount() const { return FOverflowCount; }
  int OverflowPeak() const { return FOverflowPeak; }
  int UnderflowCount() const { return FUnderflowCount; }
  int UnderflowPeak() const { return FUnderflowPeak; }

  // For the IFO authoring.
  std::array<std::uint8_t, 8> GetAudioAttributes(int Index) const;
  std::array<std::uint8_t, 6> GetSubpictureAttributes(int Slot) const;
  std::uint16_t GetAudioStreamControl(int Index) const;
  std::uint32_t GetSubpictureStreamControl(int Slot) const;
  std::int64_t GetPlaybackFrames() const;
  double GetEndTimeMs() const;
  // The time unit for a title of this length: at least MinUnit seconds, and long
  // enough that the map stays within the 2048 entries a DVD allows.
  int TimeMapUnit(int MinUnit = 4) const;
  // The title's time map: one map of TimeMapUnit(Unit) seconds per entry, each the
  // first sector of the VOBU playing at that time; null for a title shorter than
  // half a unit.
  std::unique_ptr<TTime_Map> BuildTimeMap(int Unit = 4) const;

private:
  static void StoreLanguage(std::array<char, 2>& Slot, const QString& Text);
  static QString LanguageText(const std::array<char, 2>& Slot);

  std::deque<TVobuData> FVobus;
  TCellList FCells;
  std::int32_t FLastSector = 0;
  int FFrameRate = 25;
  int FAudioCount = 0;
  std::array<std::array<char, 2>, MaxAudioStreams> FAudioLanguages{};
  std::array<std::uint8_t, MaxAudioStreams> FAudioCodingModes{};
  std::array<std::uint8_t, MaxAudioStreams> FAudioChannels{};
  std::array<std::uint8_t, MaxAudioStreams> FAudioCodeExtensions{};
  bool FWide = false;
  std::int64_t FBytesWritten = 0;
  std::array<bool, MaxSubpictureStreams> FSubpicturePresent{};
  std::array<std::array<char, 2>, MaxSubpictureStreams> FSubpictureLanguages{};
  std::array<std::uint8_t, MaxSubpictureStreams> FSubpictureCodeExtensions{};
  std::array<std::array<bool, 4>, MaxSubpictureStreams> FSubpictureDisplayModes{};
  const TDVDPalette* FPalette = nullptr;
  int FUnderflowCount = 0, FUnderflowPeak = 0;
  int FOverflowCount = 0, FOverflowPeak = 0;
  int FSubpicturePacks = 0, FAudioPacks = 0;
  bool FPulldown = false;
};
