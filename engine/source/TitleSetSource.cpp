/*
 * Presents the title set's streams and packets to the transcode on one continuous time line. Each
 * packet's times are moved from its file's own clock by the amount Origin gives, and
 * SetExpectedDts moves expected times back the same way. ReadPacket notes how far each file
 * reaches and, at the end of a file, makes that the start of the files chained to it, so the end
 * has to be handled before the next file's packets are converted.
 */
#include "source/TitleSetSource.h"

#include <algorithm>

namespace {

// AV_NOPTS_VALUE marks a missing time; subtracting from it would give a number that looks like a
// real one.
std::int64_t Minus(std::int64_t T, std::int64_t D) { return T == AV_NOPTS_VALUE ? T : T - D; }

}  // namespace

std::int64_t TTitleSetSource::Origin(const TAV_Input_Stream& S) {
  const std::size_t n = static_cast<std::size_t>(FSet.Files().Count());
  // The per-file tables are sized on first use, with every file beginning at 0 until a
  // predecessor's end moves it.
  if (FFileStart.size() < n) {
    FFileStart.resize(n, 0);
    FFileEnd.resize(n, 0);
  }
  const std::int64_t start = S.FileIndex >= 0 && static_cast<std::size_t>(S.FileIndex) < n
                                 ? FFileStart[static_cast<std::size_t>(S.FileIndex)]
                                 : 0;
  // Subtracting this result adds the file's start: with an earliest PTS of 500000 and a file start
  // of 60000000, the origin is -59500000, and a packet at 700000 lands on 60200000.
  return (S.OwnerFile ? S.OwnerFile->StartPtsOffset : 0) - start;
}

TTranscodeStreamInfo TTitleSetSource::StreamInfo(int Index) const {
  const TAV_Input_Stream& s = *FSet.Streams().GetItem(Index);
  TTranscodeStreamInfo t;
  t.Kind = s.Info.MediaType;
  const AVStream* st = s.Stream();
  t.Codec = st ? st->codecpar : nullptr;
  t.FileIndex = s.FileIndex;
  t.StreamNumber = s.Info.Index;
  t.Discarded = s.Discard;
  t.DvdStreamId = s.DvdStreamId;
  // Follows the chain to its first stream, so a third file's stream reports the first file's
  // stream and not the second's.
  const TAV_Input_Stream* head = &s;
  while (head->Predecessor) head = head->Predecessor;
  t.ChainHead = head != &s ? head->Number : -1;
  t.Language = s.Info.Language;
  t.AudioFacts = AudioFactsOf(s.Info);
  if (TAv_input_file* f = s.OwnerFile) {
    t.FrameRate = f->FrameRate();
    t.DisplayAspect = f->DisplayAspect();
    t.MainVideo = s.Info.MediaType != AVMEDIA_TYPE_VIDEO || f->VideoStream() == s.Info.Index;
    t.CellId = f->CellId;
    t.Chapters = &f->Chapters();
    // The delay holds the stream's start within its file, which the packet
    // times keep; what is left is the delay the user gave it.
    t.DelayUs = s.IsExternal() ? s.Delay : s.Delay - f->GetPtsOffset(s.Info.Index);
  } else {
    t.DelayUs = s.Delay;
  }
  return t;
}

void TTitleSetSource::DiscardStream(int Index) { FSet.Streams().GetItem(Index)->Discard = true; }

bool TTitleSetSource::FileHasVideo(int File) const {
  return File >= 0 && File < FSet.Files().Count() && FSet.Files().GetItem(File)->HasVideo();
}

void TTitleSetSource::SetExpectedDts(int Stream, std::int64_t Dts) {
  TAV_Input_Stream& s = *FSet.Streams().GetItem(Stream);
  // NextDts is kept on the file's own clock, so this undoes the subtraction ReadPacket makes.
  s.NextDts = Dts == AV_NOPTS_VALUE ? Dts : Dts + Origin(s);
}

TSourceRead TTitleSetSource::ReadPacket(AVPacket& Packet, int& Stream, int& File) {
  bool endOfFile = false;
  TAV_Input_Stream* s = FSet.ReadPacket(Packet, endOfFile);
  if (!s) return TSourceRead::End;
  File = s->FileIndex;
  if (endOfFile) {
    // The next file of the chain goes on where this one's packets reached.
    if (File >= 0 && static_cast<std::size_t>(File) < FFileEnd.size())
      for (int i = 0; i < FSet.Streams().Count(); ++i) {
        const TAV_Input_Stream* n = FSet.Streams().GetItem(i);
        if (n->Predecessor && n->Predecessor->FileIndex == File && n->FileIndex >= 0 &&
            static_cast<std::size_t>(n->FileIndex) < FFileStart.size())
          FFileStart[static_cast<std::size_t>(n->FileIndex)] = FFileEnd[static_cast<std::size_t>(File)];
      }
    return TSourceRead::EndOfFile;
  }
  // The title set has read the times in AV_TIME_BASE units (and repaired a
  // missing duration); the packet takes them.
  const std::int64_t origin = Origin(*s);
  Packet.pts = Minus(s->LastPts, origin);
  Packet.dts = Minus(s->LastDts, origin);
  Packet.duration = s->LastDuration;
  // The reach is taken from the converted time, so it already includes the file's start and adds
  // up along a chain. The maximum is needed because packets in decoding order can have a PTS lower
  // than an earlier one.
  const std::int64_t t = Packet.pts != AV_NOPTS_VALUE ? Packet.pts : Packet.dts;
  if (t != AV_NOPTS_VALUE && File >= 0 && static_cast<std::size_t>(File) < FFileEnd.size())
    FFileEnd[static_cast<std::size_t>(File)] = std::max(FFileEnd[static_cast<std::size_t>(File)], t + Packet.duration);
  Packet.time_base = AVRational{1, AV_TIME_BASE};
  Stream = s->Number;
  return TSourceRead::Packet;
}
