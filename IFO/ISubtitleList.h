#pragma once
// The external subtitle files of one title set, as the title set and the
// transcode use them. The subtitle list of the DVD format library implements it;
// until a title set is given one, it has an empty list, which holds no file and
// no frame.

#include <QString>

#include <cstdint>
#include <limits>
#include <vector>

extern "C" {
struct AVPacket;
}

// One external subtitle file, as the engine reports it after the title.
struct TExtSubtitleStats {
  QString FileName;
  int EntriesProvided = 0;
  int EntriesLoaded = 0;
};

// One present stream of a subtitle file.
struct TExtSubtitleStream {
  int FileIndex = 0;    // the file in the list
  int StreamIndex = 0;  // the present-stream number within that file
  QString Language;     // two-letter DVD code, or empty
  bool Discard = false;
};

class ISubtitleList {
public:
  virtual ~ISubtitleList() = default;

  virtual int FileCount() const = 0;
  // Loads and prepares every file; false when VobSub files of different
  // standards are mixed or a ".sub" file cannot be opened.
  virtual bool LoadAll() = 0;
  // The present streams of every file, in file order (valid after LoadAll).
  virtual std::vector<TExtSubtitleStream> PresentStreams() const = 0;
  // Packets of that stream carry StreamNumber as their stream index.
  virtual void SetOutputStream(const TExtSubtitleStream& Stream, int StreamNumber) = 0;
  // Puts the colours of the VobSub indexes into the title set's palette.
  virtual void ApplyPalettes() = 0;
  // True when the list holds a VobSub file; IsPal is then its standard.
  virtual bool FindVobSubStandard(bool& IsPal) = 0;
  // The PTS (90 kHz) of the next pending frame; the largest Int64 when none.
  virtual std::int64_t GetNextPTS() = 0;
  // The current frame's packet, then the next frame: -1 when none is pending,
  // else the packet size (0: nothing to multiplex for this frame).
  virtual int ReadPacket(AVPacket& Packet, bool IsPal) = 0;
  virtual void CloseSubStreams() = 0;
  virtual std::vector<TExtSubtitleStats> Stats() const = 0;
};

// A list with no files.
class TEmptySubtitleList final : public ISubtitleList {
public:
  int FileCount() const override { return 0; }
  bool LoadAll() override { return true; }
  std::vector<TExtSubtitleStream> PresentStreams() const override { return {}; }
  void SetOutputStream(const TExtSubtitleStream&, int) override {}
  void ApplyPalettes() override {}
  bool FindVobSubStandard(bool&) override { return false; }
  std::int64_t GetNextPTS() override { return std::numeric_limits<std::int64_t>::max(); }
  int ReadPacket(AVPacket&, bool) override { return -1; }
  void CloseSubStreams() override {}
  std::vector<TExtSubtitleStats> Stats() const override { return {}; }
};
