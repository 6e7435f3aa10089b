#pragma once
// One external subtitle file of a title: a SubRip text file (".srt") or a
// VobSub pair (an ".idx" index and the ".sub" file of its sub-picture packs).
// It holds up to 32 sub-picture streams with their languages and discard
// flags, the palette of a VobSub index, and the font and layout settings with
// which text subtitles are drawn.
//
// There are two kinds of instance. The project keeps one without a frame list:
// naming its file loads it at once, only to count the entries and learn the
// streams. A conversion makes a second one on the title set's frame list,
// copies the settings over with Assign, and loading that one adds the frames.

#include "Graphics.h"
#include "Stream.h"
#include "U_LogConsts.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

class TDVDPalette;
class TSttFrameList;
class TSttFile;

enum TSttFileKind : std::uint8_t { sfkNone = 0, sfkSrt = 1, sfkVobSub = 2 };

// One row of the VobSub index keywords: a handler takes the line's value and
// gives what it adds to the number of entries.
struct TIdx_keyword_handler {
  const char* Keyword = "";
  std::uint32_t Spare = 0;
  int (TSttFile::*Handler)(const QString& Value) = nullptr;
};

class TSttFile : public TLoggingObject {
public:
  static constexpr int MaxStreams = 32;
  static constexpr int IdxKeywordCount = 15;
  // Larger text and index files are refused: no real one comes near.
  static constexpr std::int64_t MaxFileSize = 16 * 1024 * 1024;

  // FrameList (not owned) is null for the project's copy.
  explicit TSttFile(TSttFrameList* FrameList = nullptr);
  ~TSttFile() override;
  TSttFile(const TSttFile&) = delete;
  TSttFile& operator=(const TSttFile&) = delete;

  // Sets the kind from the extension (".srt", ".sub" or ".idx" in any case);
  // a copy without a frame list loads the file at once and becomes sfkNone
  // when it holds no usable entry.
  void SetFileName(const QString& Name);
  // The settings only: the file name, languages, font, outline colour, line
  // break, code page, index palette, position and discard flags.
  void Assign(const TSttFile& Source);
  void ResetState();
  // The number of entries; a file that gave some is not read again.
  int Load();
  int LoadSrt();
  int LoadIdx();
  // Shortens cues that overlap the next one and removes cues of 30 ms or less;
  // the number of cues shortened.
  int RepairTiming();
  // Puts the index's colours into the title set's palette, when it had them.
  void ApplyPalette(TDVDPalette& Palette) const;
  // Opens the ".sub" for reading (VobSub only; True for the other kinds).
  bool OpenSubStream();
  void CloseSubStream();

  int GetStreamCount() const;
  // The slot of present-stream number n; 0 when there are fewer streams.
  int StreamSlot(int n) const;
  // The present-stream number of a present slot; -1 for one that is not present.
  int PresentNumber(int Slot) const;
  // Two characters, or empty when none is set.
  QString GetLanguage(int n) const;
  void SetLanguage(int n, const QString& Code);
  bool GetDiscard(int n) const;
  void SetDiscard(int n, bool Flag);
  // One '0' or '1' per present stream, stream 0 the LAST character.
  QString GetDiscardStreams() const;
  // Reads such a text: missing characters are '0', characters past 32 streams ignored.
  void SetDiscardStreams(const QString& Text);
  // Binds the slot of present-stream number n to an output stream number;
  // True when the slot had none.
  bool SetOutputStream(int n, int StreamNumber);
  // The output stream bound to a slot, or -1.
  int OutputStream(int Slot) const;

  // The code page the text was (or will be) read in: the one a byte-order mark
  // names, 65001 for UTF-8 text under code page 0, or the system's ANSI code page
  // for code page 0 and for a code page that cannot be converted.
  int ReadCodePage() const;

  // The table row whose keyword begins the trimmed line (0, the comment row,
  // when none does); Value is the text after the first ':', trimmed.
  int MatchIdxKeyword(const QString& Line, QString& Value) const;
  int IdxSize(const QString& Value);
  int IdxOrg(const QString&) { return 0; }
  int IdxScale(const QString& Value);
  int IdxAlpha(const QString&) { return 0; }
  int IdxSmooth(const QString&) { return 0; }
  int IdxFadeInOut(const QString&) { return 0; }
  int IdxAlign(const QString&) { return 0; }
  int IdxTimeOffset(const QString&) { return 0; }
  int IdxForcedSubs(const QString&) { return 0; }
  int IdxPalette(const QString& Value);
  int IdxCustomColors(const QString&) { return 0; }
  int IdxLangIdx(const QString&) { return 0; }
  int IdxId(const QString& Value);
  int IdxTimestamp(const QString& Value);

  TSttFrameList* FrameList() const { return FFrameList; }
  TSttFileKind Kind() const { return FKind; }
  const QString& FileName() const { return FFileName; }
  const QString& IdxFileName() const { return FIdxFileName; }
  bool Loaded() const { return FLoaded; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int ScaleX() const { return FScaleX; }
  int ScaleY() const { return FScaleY; }
  bool Present(int Slot) const { return Slot >= 0 && Slot < MaxStreams && FPresent[Slot]; }
  bool PaletteLoaded() const { return FPaletteLoaded; }
  const std::array<std::uint32_t, 16>& IdxPaletteColors() const { return FIdxPalette; }
  const std::array<TIdx_keyword_handler, IdxKeywordCount>& IdxKeywords() const { return FIdxKeywords; }
  TStream* SubStream() const { return FSubStream.get(); }
  // Why the last OpenSubStream failed.
  const QString& SubStreamError() const { return FSubStreamError; }
  int EntriesProvided() const { return FEntriesProvided; }
  int EntriesLoaded() const { return FEntriesLoaded; }
  void CountProvided() { ++FEntriesProvided; }
  // True the first time only: a fault that hits every cue alike is told once.
  bool FirstDrawingFault() { return !std::exchange(FDrawingFaultTold, true); }

  // Text settings, read and written directly by the project and the renderer.
  TFont FFont;
  TColor FOutlineColor = clBlack;
  int FCodePage = 0;  // 0: the system's ANSI code page, or UTF-8 text as such
  std::uint8_t FLineBreak = 47;
  std::uint8_t FRelativePosition = 90;

private:
  // Reads a whole file of at most MaxFileSize bytes; false with the loading
  // warning logged.
  bool ReadWholeFile(const QString& Name, QByteArray& Bytes);
  QString DecodeSrtText(const QByteArray& Bytes);
  void LogLoadingError(const QString& Reason) const;

  TSttFrameList* FFrameList;
  TSttFileKind FKind = sfkNone;
  QString FFileName;
  QString FIdxFileName;
  bool FLoaded = false;
  int FWidth = 0, FHeight = 0;
  int FScaleX = 0, FScaleY = 0;
  std::uint8_t FCurrentStreamId = 0;
  std::array<int, MaxStreams> FStreams;  // output stream numbers, -1 unbound
  std::array<bool, MaxStreams> FPresent{};
  std::array<QString, MaxStreams> FLanguages;
  std::array<bool, MaxStreams> FDiscard{};  // by present-stream number
  std::array<TIdx_keyword_handler, IdxKeywordCount> FIdxKeywords;
  std::array<std::uint32_t, 16> FIdxPalette{};
  bool FPaletteLoaded = false;
  std::unique_ptr<TStream> FSubStream;
  QString FSubStreamError;
  int FEntriesProvided = 0;
  int FEntriesLoaded = 0;
  int FUsedCodePage = 0;  // set by reading; 0 before
  int FIdxLineNumber = 0; // the index line being read, for messages
  bool FDrawingFaultTold = false;
};

// True exactly for the right-to-left code pages (Arabic and Hebrew ones).
bool IsRightToLeftCodePage(int CodePage);
