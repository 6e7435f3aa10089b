/*
 * Opens a media file through FFmpeg, describes its streams and hands out their packets with
 * microsecond timestamps. The constructor makes one description per demuxer stream in the same
 * order, so an index means the same stream in both lists. DiscardStream marks those descriptions,
 * and AssignStreamIds, ReadPacket and GetAudioBitrate obey the marks, so streams have to be
 * dropped before ids are given out. At the far end the sink gathers finished packets into a list
 * the test owns, from which SaveStream writes the payload of one stream to disk.
 */
#pragma once
// A title set of one source file for the transcode's tests, read straight
// through the demuxer (the title set of the sources does the same with more
// care): times from the file's start, the DVD stream ids in stream order, one
// chapter mark at 0, and a recording VOBU sink for the multiplexer.

#include "AudioFrameHeaders.h"
#include "AvOwners.h"
#include "ITitleSet.h"
#include "ITranscodeSource.h"
#include "U_DVDMux_50.h"
#include "U_SpannedFileStream.h"
#include "U_VobuCollection.h"
#include "UserChapterList.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace transcodetest {

// One object with two faces: TFileSource returns it as the collection from Collection() and as the
// figures from Vobus(), so both show the same state.
class TTestVobus : public TVobuCollection, public IVobuInfo {
public:
  // The base is named in each of these forwards because an unqualified call would find the
  // override itself and recurse without end.
  void SetWide(bool W) override { TVobuCollection::SetWide(W); }
  bool Wide() const override { return TVobuCollection::Wide(); }
  void SetFrameRate(int R) override { TVobuCollection::SetFrameRate(R); }
  int FrameRate() const override { return TVobuCollection::FrameRate(); }
  void SetPulldown(bool P) override { TVobuCollection::SetPulldown(P); }
  bool Pulldown() const override { return TVobuCollection::Pulldown(); }
  std::int64_t BytesWritten() const override { return TVobuCollection::BytesWritten(); }
  std::int64_t GetSize() const override { return TVobuCollection::GetSize(); }
  int OverflowCount() const override { return TVobuCollection::OverflowCount(); }
  int OverflowPeak() const override { return TVobuCollection::OverflowPeak(); }
  int UnderflowCount() const override { return TVobuCollection::UnderflowCount(); }
  int UnderflowPeak() const override { return TVobuCollection::UnderflowPeak(); }
};

class TFileSource : public ITitleSet, public ITranscodeSource {
public:
  // Throws std::runtime_error when the file cannot be opened or its streams cannot be probed, so a
  // constructed source has a usable context.
  explicit TFileSource(const std::filesystem::path& File) : FName(File) {
    FStream = std::make_unique<TWFileStream>(QString::fromStdString(File.string()), fmOpenRead | fmShareDenyNone);
    if (FInput.Open(*FStream, nullptr, File.filename().string().c_str()) < 0 ||
        avformat_find_stream_info(FInput.Context(), nullptr) < 0)
      throw std::runtime_error("cannot open " + File.string());
    AVFormatContext* c = FInput.Context();
    // In microseconds, like all container-level times; a container without a start time counts as
    // starting at 0.
    FStart = c->start_time != AV_NOPTS_VALUE ? c->start_time : 0;
    FChapters.Add(0);
    int best = -1;
    std::int64_t bestArea = 0;
    for (unsigned i = 0; i < c->nb_streams; ++i) {
      const AVStream* st = c->streams[i];
      TTranscodeStreamInfo s;
      s.Kind = st->codecpar->codec_type;
      s.Codec = st->codecpar;
      s.StreamNumber = static_cast<int>(i);
      // All streams share the one list inside this object, and Codec points into the demuxer's
      // context, so a description must not be used after the source is gone.
      s.Chapters = &FChapters;
      s.MainVideo = false;
      // Only the first two letters of the tag are kept: "eng" becomes "en". Without a tag the
      // language stays as default constructed.
      if (const AVDictionaryEntry* l = av_dict_get(st->metadata, "language", nullptr, 0))
        s.Language = QString::fromUtf8(l->value).left(2);
      if (s.Kind == AVMEDIA_TYPE_VIDEO) {
        // The average rate is preferred; r_frame_rate steps in when the demuxer could not work out
        // an average.
        s.FrameRate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        AVRational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio : st->codecpar->sample_aspect_ratio;
        if (sar.num <= 0 || sar.den <= 0) sar = {1, 1};
        // Pixel shape times picture shape: 720x576 with 16:15 pixels gives 1.0667 * 720 / 576 =
        // 1.333. A missing pixel aspect was set to 1:1 above, and a height of 0 gives 0 rather
        // than a division by zero.
        s.DisplayAspect = st->codecpar->height > 0 ? av_q2d(sar) * st->codecpar->width / st->codecpar->height : 0;
        const std::int64_t area = static_cast<std::int64_t>(st->codecpar->width) * st->codecpar->height;
        // The largest picture becomes the main video: 1920x1080 (2073600) beats a 500x500 image
        // (250000). On equal areas the earlier stream stays, and one without dimensions is not
        // chosen.
        if (area > bestArea) {
          bestArea = area;
          best = static_cast<int>(i);
        }
      }
      FStreams.push_back(s);
    }
    // Marked only after the loop, when all areas are known; a file without video has no main
    // stream.
    if (best >= 0) FStreams[static_cast<std::size_t>(best)].MainVideo = true;
  }

  // ITranscodeSource
  int StreamCount() const override { return static_cast<int>(FStreams.size()); }
  TTranscodeStreamInfo StreamInfo(int i) const override { return FStreams.at(static_cast<std::size_t>(i)); }
  // Only sets the mark, so the indices of the other streams do not shift.
  void DiscardStream(int i) override { FStreams.at(static_cast<std::size_t>(i)).Discarded = true; }
  void NormalizeStartTimes() override {}
  // Audio and subtitles are numbered separately and without gaps. If the second of three audio
  // streams is discarded, the first gets 0x80 and the third 0x81. Returns how many streams
  // received an id; other kinds, such as data, are passed over.
  int AssignStreamIds() override {
    int audio = 0, sub = 0, n = 0;
    for (auto& s : FStreams) {
      if (s.Discarded) continue;
      if (s.Kind == AVMEDIA_TYPE_VIDEO) s.DvdStreamId = 0xC0;
      else if (s.Kind == AVMEDIA_TYPE_AUDIO) s.DvdStreamId = static_cast<std::uint8_t>(0x80 + audio++);
      else if (s.Kind == AVMEDIA_TYPE_SUBTITLE) s.DvdStreamId = static_cast<std::uint8_t>(0x20 + sub++);
      else continue;
      ++n;
    }
    return n;
  }
  // Yields packets until the demuxer fails, reports EndOfFile once, and answers End on each later
  // call. On Packet the caller holds the reference in p and has to release it.
  TSourceRead ReadPacket(AVPacket& p, int& Stream, int& File) override {
    File = 0;
    for (;;) {
      if (FEnded) return TSourceRead::End;
      if (av_read_frame(FInput.Context(), &p) < 0) {
        FEnded = true;
        return TSourceRead::EndOfFile;
      }
      const AVStream* st = FInput.Context()->streams[p.stream_index];
      if (FStreams[static_cast<std::size_t>(p.stream_index)].Discarded) {
        // The packet must be released before the next av_read_frame, which overwrites p without
        // freeing what it holds.
        av_packet_unref(&p);
        continue;
      }
      const AVRational us{1, AV_TIME_BASE};
      // For example, a pts of 180000 in a 1/90000 time base is 2000000 us; with FStart at 500000
      // it becomes 1500000. Unset timestamps are left alone, as rescaling would turn the marker
      // into a real-looking time.
      if (p.pts != AV_NOPTS_VALUE) p.pts = av_rescale_q(p.pts, st->time_base, us) - FStart;
      if (p.dts != AV_NOPTS_VALUE) p.dts = av_rescale_q(p.dts, st->time_base, us) - FStart;
      p.duration = av_rescale_q(p.duration, st->time_base, us);
      // Kept in step with the converted values, so that later rescaling from the packet's own time
      // base comes out right.
      p.time_base = us;
      Stream = p.stream_index;
      return TSourceRead::Packet;
    }
  }
  bool FileHasVideo(int) const override { return true; }
  TVobuCollection* Collection() override { return &FVobus; }

  // ITitleSet
  void SetOnLog(const TLogFmtEvent&) override {}
  void SetThreadCount(int) override {}
  std::int64_t GetDuration() const override { return FInput.Context()->duration; }
  AVRational GetFrameRate() const override {
    for (const auto& s : FStreams)
      if (s.MainVideo && s.Kind == AVMEDIA_TYPE_VIDEO) return s.FrameRate;
    return {0, 1};
  }
  double GetAspect() const override {
    for (const auto& s : FStreams)
      if (s.MainVideo && s.Kind == AVMEDIA_TYPE_VIDEO) return s.DisplayAspect;
    return 0;
  }
  // Sums the output rates, as AudioOutputBitrate gives them, of the audio streams still in use, so
  // the result drops after DiscardStream.
  std::int64_t GetAudioBitrate() const override {
    std::int64_t sum = 0;
    for (const auto& s : FStreams)
      if (s.Kind == AVMEDIA_TYPE_AUDIO && !s.Discarded)
        sum += AudioOutputBitrate({s.Codec->codec_id, s.Codec->sample_rate, s.Codec->bit_rate,
                                   s.Codec->ch_layout.nb_channels, s.Codec->profile});
    return sum;
  }
  // Bits per second times microseconds, divided by 8 bits and 1000000 us, gives bytes: 192000 over
  // 60 s is 1440000.
  std::int64_t GetAudioSize() const override { return GetAudioBitrate() * GetDuration() / 8000000; }
  std::int64_t GetSourceSize() const override { return static_cast<std::int64_t>(std::filesystem::file_size(FName)); }
  // A byte offset, comparable with GetSourceSize; it shows where the demuxer stands, which may be
  // past the last packet handed out.
  std::int64_t GetReadPosition() const override { return avio_tell(FInput.Context()->pb); }
  QString FirstFileName() const override { return QString::fromStdString(FName.string()); }
  IVobuInfo& Vobus() override { return FVobus; }
  bool FindVobSubStandard(bool&) override { return false; }
  std::vector<TExtSubtitleStats> ExternalSubtitleStats() const override { return {}; }
  void CloseSubtitles() override {}

  // The live list, where StreamInfo gives a copy: edits take effect in later calls. Entries must
  // not be added, removed or reordered, since ReadPacket looks them up by demuxer index.
  std::vector<TTranscodeStreamInfo>& Streams() { return FStreams; }

private:
  std::filesystem::path FName;
  std::unique_ptr<TWFileStream> FStream;
  // Declared after FStream, and so destroyed before it, because the input reads through that
  // stream.
  TAvInput FInput;
  std::int64_t FStart = 0;
  bool FEnded = false;
  std::vector<TTranscodeStreamInfo> FStreams;
  TUserChapterList FChapters;
  TTestVobus FVobus;
};

// Keeps every packet the interleaver releases, in release order.
class TRecordingVobuSink : public IVobuSink {
public:
  // Out is not owned and must outlive the sink.
  explicit TRecordingVobuSink(TPacketGroup* Out) : FOut(Out) {}
  bool StoreGroup(TOutputContext&, TPacketGroup& Group) override {
    for (auto& c : Group) FOut->push_back(std::move(c));
    // The moved-from entries are dropped, so the caller gets its group back empty.
    Group.clear();
    return true;
  }
  bool Flush(TOutputContext&) override { return true; }

private:
  TPacketGroup* FOut;
};

// Joins the payloads back to back with no framing or timestamps, replacing the file; an index
// without packets leaves it empty.
inline void SaveStream(const TPacketGroup& Packets, int Index, const std::filesystem::path& File) {
  std::ofstream out(File, std::ios::binary);
  for (const auto& c : Packets)
    if (c->StreamIndex == Index)
      out.write(reinterpret_cast<const char*>(c->Data().data()), static_cast<std::streamsize>(c->Data().size()));
}

}  // namespace transcodetest
