/*
 * Presents a title set to the transcode as stream facts and as packets whose times count from
 * their own file's offset. The title set keeps its times with StartPtsOffset included, so
 * ReadPacket subtracts it and SetExpectedDts adds it back. Stream indexes must be valid, since the
 * items are dereferenced at once.
 */
#include "TitleSetSource.h"

namespace {

// AV_NOPTS_VALUE marks a missing time and must pass unchanged, or it would turn into a false one.
std::int64_t Minus(std::int64_t T, std::int64_t D) { return T == AV_NOPTS_VALUE ? T : T - D; }

}  // namespace

std::int64_t TTitleSetSource::Origin(const TAV_Input_Stream& S) {
  return S.OwnerFile ? S.OwnerFile->StartPtsOffset : 0;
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
  t.Language = s.Info.Language;
  t.AudioFacts.Codec = s.Info.Codec;
  t.AudioFacts.SampleRate = s.Info.SampleRate;
  t.AudioFacts.Channels = s.Info.Channels;
  t.AudioFacts.BitRate = s.Info.BitRate;
  t.AudioFacts.Profile = s.Info.Profile;
  if (TAv_input_file* f = s.OwnerFile) {
    t.FrameRate = f->FrameRate();
    t.DisplayAspect = f->DisplayAspect();
    // Streams other than video count as true; among a file's video streams just the one it has
    // chosen does.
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
  // With an offset of 5000000, ReadPacket gives 7000000 out as 2000000, and 2000000 handed in here
  // becomes 7000000 again.
  s.NextDts = Dts == AV_NOPTS_VALUE ? Dts : Dts + Origin(s);
}

TSourceRead TTitleSetSource::ReadPacket(AVPacket& Packet, int& Stream, int& File) {
  bool endOfFile = false;
  TAV_Input_Stream* s = FSet.ReadPacket(Packet, endOfFile);
  if (!s) return TSourceRead::End;
  File = s->FileIndex;
  // File is set by now, but Stream keeps the caller's old value.
  if (endOfFile) return TSourceRead::EndOfFile;
  // The title set has read the times in AV_TIME_BASE units (and repaired a
  // missing duration); the packet takes them.
  const std::int64_t origin = Origin(*s);
  Packet.pts = Minus(s->LastPts, origin);
  Packet.dts = Minus(s->LastDts, origin);
  Packet.duration = s->LastDuration;
  Packet.time_base = AVRational{1, AV_TIME_BASE};
  Stream = s->Number;
  return TSourceRead::Packet;
}
