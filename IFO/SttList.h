#pragma once
// The external subtitle files of one title set and the one time-ordered list of
// all their frames. While the title set is converted, the conversion thread asks
// for the time of the next pending frame and, when the video has reached it,
// for its packet: a cue is drawn and encoded as a sub-picture unit, a VobSub
// unit is copied out of its ".sub" file. Everything runs on that thread.

#include "ISubtitleList.h"
#include "SttFile.h"
#include "SttFrames.h"
#include "U_LogConsts.h"

#include <memory>
#include <vector>

class TDVDPalette;

class TSttList final : public TLoggingObject, public ISubtitleList {
public:
  // Palette (the title set's, not owned) takes the VobSub colours and the
  // colours of the drawn cues.
  explicit TSttList(TDVDPalette* Palette);
  ~TSttList() override;
  TSttList(const TSttList&) = delete;
  TSttList& operator=(const TSttList&) = delete;

  // A new file on the shared frame list, with this list's log; the caller copies
  // the project's settings into it with TSttFile::Assign.
  TSttFile* AddFile();
  TSttFile* GetFile(int Index) const;
  TSttFrameList& FrameList() { return FFrameList; }
  // Gives every file the same log as the list.
  void SetOnLog(const TLogFmtEvent& Event);

  // ISubtitleList
  int FileCount() const override { return static_cast<int>(FFiles.size()); }
  // Loads and repairs every file and opens the ".sub" files; False (with the
  // reason logged) when two VobSub files differ in height or a ".sub" cannot be
  // opened. The frames of a ".sub" left closed give no packet.
  bool LoadAll() override;
  std::vector<TExtSubtitleStream> PresentStreams() const override;
  void SetOutputStream(const TExtSubtitleStream& Stream, int StreamNumber) override;
  void ApplyPalettes() override;
  bool FindVobSubStandard(bool& IsPal) override;
  std::int64_t GetNextPTS() override { return FFrameList.CurrentPTS(); }
  int ReadPacket(AVPacket& Packet, bool IsPal) override;
  void CloseSubStreams() override;
  std::vector<TExtSubtitleStats> Stats() const override;

private:
  std::vector<std::unique_ptr<TSttFile>> FFiles;
  TSttFrameList FFrameList;  // after the files' declaration, so it goes first
  TDVDPalette* FPalette;
};
