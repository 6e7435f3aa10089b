/*
 * Owns the subtitle files of a title set and the frame list they share, and hands out packets in
 * time order. Files are added first; LoadAll then loads them, opens the VobSub streams and puts
 * the cursor on the earliest frame. Output streams must be bound before packets are read, since a
 * frame without one yields nothing. After that the caller alternates between GetNextPTS and
 * ReadPacket, which moves the shared cursor on by one frame each time.
 */
#include "SttList.h"

#include "U_DVDPalette.h"

extern "C" {
#include <libavcodec/packet.h>
}

TSttList::TSttList(TDVDPalette* Palette) : FPalette(Palette) {}

TSttList::~TSttList() = default;

TSttFile* TSttList::AddFile() {
  // Files are held by pointer, so those handed out earlier stay valid when the vector grows.
  FFiles.push_back(std::make_unique<TSttFile>(&FFrameList));
  FFiles.back()->OnLog = OnLog;
  return FFiles.back().get();
}

TSttFile* TSttList::GetFile(int Index) const {
  return Index >= 0 && Index < FileCount() ? FFiles[static_cast<std::size_t>(Index)].get() : nullptr;
}

void TSttList::SetOnLog(const TLogFmtEvent& Event) {
  OnLog = Event;
  // Each file has its own OnLog, set when it was added, so a later change must be passed on.
  for (auto& f : FFiles) f->OnLog = Event;
}

bool TSttList::LoadAll() {
  bool result = true;
  const TSttFile* reference = nullptr;
  for (auto& f : FFiles) {
    f->Load();
    f->RepairTiming();
    if (f->Kind() != sfkVobSub) continue;
    // One title set holds sub-pictures of one size.
    if (!reference) {
      reference = f.get();
    } else if (f->Height() != reference->Height()) {
      LogFmt(EVT_ERROR, QStringLiteral("%s is %d lines high, but %s is %d lines high"),
             {f->IdxFileName(), f->Height(), reference->IdxFileName(), reference->Height()});
      result = false;
    }
    // After a failure no further stream is opened, but the remaining files are still loaded,
    // repaired and compared in height, so their faults reach the log too.
    if (!result) continue;
    if (!f->OpenSubStream()) {
      LogFmt(EVT_ERROR, QStringLiteral("%s cannot be opened: %s"), {f->FileName(), f->SubStreamError()});
      result = false;
    }
  }
  // Inserting frames leaves the cursor on the last one added, not on the earliest.
  FFrameList.Rewind();
  return result;
}

std::vector<TExtSubtitleStream> TSttList::PresentStreams() const {
  std::vector<TExtSubtitleStream> streams;
  for (int i = 0; i < FileCount(); ++i) {
    const TSttFile& f = *FFiles[static_cast<std::size_t>(i)];
    // Discarded streams are listed as well, with their flag. The file and stream numbers are what
    // SetOutputStream takes back to find the stream.
    for (int n = 0; n < f.GetStreamCount(); ++n) streams.push_back({i, n, f.GetLanguage(n), f.GetDiscard(n)});
  }
  return streams;
}

void TSttList::SetOutputStream(const TExtSubtitleStream& Stream, int StreamNumber) {
  if (TSttFile* f = GetFile(Stream.FileIndex)) f->SetOutputStream(Stream.StreamIndex, StreamNumber);
}

void TSttList::ApplyPalettes() {
  if (!FPalette) return;
  // A title set has one sub-picture palette: a second VobSub file of other
  // colours is shown in the colours of the last one.
  const TSttFile* first = nullptr;
  for (auto& f : FFiles) {
    if (!f->PaletteLoaded()) continue;
    if (!first) {
      first = f.get();
    } else if (f->IdxPaletteColors() != first->IdxPaletteColors()) {
      LogFmt(EVT_WARNING,
             QStringLiteral("%s and %s have different palettes; a title set has one, so the subtitles of %s are "
                            "shown in the colours of %s"),
             {first->IdxFileName(), f->IdxFileName(), first->IdxFileName(), f->IdxFileName()});
    }
    f->ApplyPalette(*FPalette);
  }
}

bool TSttList::FindVobSubStandard(bool& IsPal) {
  for (auto& f : FFiles) {
    if (f->Kind() != sfkVobSub) continue;
    // The height is known only after loading. A height of 576 means PAL and 480 does not; IsPal is
    // left untouched when there is no VobSub file.
    f->Load();
    IsPal = f->Height() > 480;
    return true;
  }
  return false;
}

// Returns -1 when no frame is pending, 0 when the frame was used up without a packet, and
// otherwise the packet size.
int TSttList::ReadPacket(AVPacket& Packet, bool IsPal) {
  TSttFrame* frame = FFrameList.Current();
  if (!frame) return -1;
  int size = 0;
  if (frame->FFile && frame->FFile->Kind() == sfkSrt && FPalette) size = frame->RenderPacket(Packet, IsPal, *FPalette);
  else if (frame->FFile && frame->FFile->Kind() == sfkVobSub) size = frame->ReadVobSubPacket(Packet);
  else av_packet_unref(&Packet);
  // Moves on even when the frame gave nothing, so a faulty subtitle cannot hold up those behind
  // it.
  FFrameList.Next();
  return size;
}

void TSttList::CloseSubStreams() {
  for (auto& f : FFiles)
    if (f->Kind() == sfkVobSub) f->CloseSubStream();
}

std::vector<TExtSubtitleStats> TSttList::Stats() const {
  std::vector<TExtSubtitleStats> stats;
  for (const auto& f : FFiles) stats.push_back({f->FileName(), f->EntriesProvided(), f->EntriesLoaded()});
  return stats;
}
