// Sources opened over the fixtures through the cluster's custom I/O, checked
// against what ffprobe (the library's own tool, reading the file by name) says.

#include "source/Av_input_file.h"
#include "SourceTestSupport.h"
#include "codec/PlatformDecoders.h"
#include "codec/U_AvUtils_50.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using testsupport::Fixture;

// Splits Text at the first Sep, so "30000/1001" gives {30000, 1001} and "16:9" gives {16, 9}. Text
// without the separator gives 0/1, which the rate and aspect checks in the fixture test then fail
// on.
AVRational ParseRatio(const std::string& Text, char Sep) {
  const auto p = Text.find(Sep);
  if (p == std::string::npos) return {0, 1};
  return {std::atoi(Text.substr(0, p).c_str()), std::atoi(Text.substr(p + 1).c_str())};
}

// Audio, Channels, Rates and Languages run in parallel, one entry per audio stream in file order.
// The test checks only Audio.size() before it indexes all four, so a new row must give them the
// same length.
struct TFixtureCase {
  const char* File;
  // Compared as a prefix, because FFmpeg names some demuxers with a list such as "mov,mp4,...". As
  // "mpeg" is also a prefix of "mpegts", the IsMpegTs() check is what tells those two rows apart.
  const char* Format;
  AVCodecID Video;  // AV_CODEC_ID_NONE: no video
  int Width, Height;
  std::vector<AVCodecID> Audio;
  std::vector<int> Channels;
  std::vector<int> Rates;
  std::vector<QString> Languages;
};

// Every row must play for less than a minute, since the test looks for "00:00:" in the logged
// duration, and its stream 0 must be video or audio. An empty language stands for a stream that
// reports no DVD language code.
const TFixtureCase kCases[] = {
    {"mp4_h264_aac_720p25.mp4", "mov", AV_CODEC_ID_H264, 1280, 720, {AV_CODEC_ID_AAC}, {2}, {44100}, {""}},
    {"mkv_h264_ac3_aac_480p2997.mkv", "matroska", AV_CODEC_ID_H264, 720, 480,
     {AV_CODEC_ID_AC3, AV_CODEC_ID_AAC}, {6, 2}, {48000, 44100}, {"en", "fr"}},
    {"avi_mpeg4_mp3_480p23976.avi", "avi", AV_CODEC_ID_MPEG4, 640, 480, {AV_CODEC_ID_MP3}, {2}, {44100}, {""}},
    {"mpeg2ps_ac3_576i25.mpg", "mpeg", AV_CODEC_ID_MPEG2VIDEO, 720, 576, {AV_CODEC_ID_AC3}, {2}, {48000}, {""}},
    {"noaudio_720x576p25.mp4", "mov", AV_CODEC_ID_H264, 720, 576, {}, {}, {}, {}},
    {"jump20s.ts", "mpegts", AV_CODEC_ID_MPEG2VIDEO, 720, 576, {AV_CODEC_ID_MP2}, {2}, {48000}, {""}},
    {"mjpeg_yuv422_240p10.avi", "avi", AV_CODEC_ID_MJPEG, 320, 240, {}, {}, {}, {}},
    {"asf_wmv2_wmav2_240p25.wmv", "asf", AV_CODEC_ID_WMV2, 320, 240, {AV_CODEC_ID_WMAV2}, {2}, {44100}, {""}},
    {"asf_wmv1_wmav1_240p25.wmv", "asf", AV_CODEC_ID_WMV1, 320, 240, {AV_CODEC_ID_WMAV1}, {1}, {22050}, {""}},
    {"asf_msmpeg4_wmav2_240p2997.asf", "asf", AV_CODEC_ID_MSMPEG4V3, 352, 240, {AV_CODEC_ID_WMAV2}, {2}, {48000}, {""}},
    {"audioonly_mp2_48k.mp2", "mp3", AV_CODEC_ID_NONE, 0, 0, {AV_CODEC_ID_MP2}, {2}, {48000}, {""}},
    // Its streams start 1.4 s in; read from the first packet, not sought there.
    {"ts_h264_ac3_240p25.ts", "mpegts", AV_CODEC_ID_H264, 320, 240, {AV_CODEC_ID_AC3}, {2}, {48000}, {""}},
    // A cover picture larger than the film is not its main video; with sound
    // alone the file has no video at all.
    {"mp4_cover_240p25.mp4", "mov", AV_CODEC_ID_H264, 320, 240, {AV_CODEC_ID_AAC}, {2}, {48000}, {""}},
    {"mp3_cover_48k.mp3", "mp3", AV_CODEC_ID_NONE, 0, 0, {AV_CODEC_ID_MP3}, {2}, {48000}, {""}},
};

TEST(SourceFile, OpensEveryFixtureWithTheStreamsFfprobeSees) {
  for (const TFixtureCase& c : kCases) {
    SCOPED_TRACE(c.File);
    const std::string path = Fixture(c.File).string();
    TLogLines log;
    auto src = MakeSource(FixturePath(c.File), &log);
    // ASSERT rather than EXPECT: the checks below use the format context and stream records, which
    // exist only after a successful open.
    ASSERT_TRUE(src->Open()) << log.All().toStdString();
    EXPECT_TRUE(src->GetFormatName().startsWith(c.Format)) << src->GetFormatName().toStdString();
    EXPECT_EQ(src->IsMpegTs(), std::string(c.Format) == "mpegts");
    EXPECT_TRUE(log.Has(EVT_INFO, "Opening file \"" + FixturePath(c.File) + "\""));
    EXPECT_TRUE(log.Has(EVT_INFO, QStringLiteral("Stream(s) found - est. duration 00:00:")));

    // The container's duration is what ffprobe reports.
    const double probeDuration = FfprobeDouble("-show_entries format=duration", path);
    // GetDuration() counts in AV_TIME_BASE units (microseconds) and ffprobe prints seconds, hence
    // the division.
    EXPECT_NEAR(static_cast<double>(src->GetDuration()) / AV_TIME_BASE, probeDuration, 0.002);

    EXPECT_EQ(src->HasVideo(), c.Video != AV_CODEC_ID_NONE);
    if (c.Video != AV_CODEC_ID_NONE) {
      const TSourceStreamInfo* v = src->StreamInfo(src->VideoStream());
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->Codec, c.Video);
      EXPECT_EQ(src->Width(), c.Width);
      EXPECT_EQ(src->Height(), c.Height);
      const AVRational rate =
          ParseRatio(FfprobeValue("-select_streams v:0 -show_entries stream=r_frame_rate", path), '/');
      // av_cmp_q compares values, not fields, so 50/2 and 25/1 count as the same rate.
      EXPECT_EQ(av_cmp_q(src->FrameRate(), rate), 0) << src->FrameRate().num << "/" << src->FrameRate().den;
      // Microseconds per picture: 25/1 gives 40000, and 30000/1001 gives 33366.67, so the
      // tolerance of 1 leaves room for rounding to a whole number.
      EXPECT_NEAR(src->FrameDuration(), 1e6 * rate.den / rate.num, 1.0);
      const AVRational dar =
          ParseRatio(FfprobeValue("-select_streams v:0 -show_entries stream=display_aspect_ratio", path), ':');
      EXPECT_NEAR(src->DisplayAspect(), av_q2d(dar), 0.001);
    }
    // Stops the test on a mismatch, because the loop below indexes the expected lists by the
    // source's own count and could run past their end.
    ASSERT_EQ(src->AudioStreamCount(), static_cast<int>(c.Audio.size()));
    for (int n = 0; n < src->AudioStreamCount(); ++n) {
      // n counts audio streams only; AudioStreamIndex() turns it into the index within the file,
      // which is what StreamInfo() takes. In the Matroska fixture, audio 0 is file stream 1.
      const TSourceStreamInfo* a = src->StreamInfo(src->AudioStreamIndex(n));
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->Kind, TMuxStreamKind::Audio);
      EXPECT_EQ(a->Codec, c.Audio[n]);
      EXPECT_EQ(a->Channels, c.Channels[n]);
      EXPECT_EQ(a->SampleRate, c.Rates[n]);
      EXPECT_EQ(a->Language, c.Languages[n]);
      EXPECT_EQ(src->GetAudioStream(n), src->FormatContext()->streams[a->Index]);
    }
    // This count takes in every stream of the container, cover pictures included, so it can exceed
    // the main video plus the audio streams.
    EXPECT_EQ(src->GetStreamCount(), std::atoi(FfprobeValue("-show_entries format=nb_streams", path).c_str()));
    // The stream count is one past the last valid index; such an index gives a fixed text instead
    // of an access out of range.
    EXPECT_EQ(src->GetStreamDescription(src->GetStreamCount()), "Not a valid stream");
    EXPECT_TRUE(src->GetStreamDescription(0).startsWith(src->StreamInfo(0)->MediaType == AVMEDIA_TYPE_VIDEO
                                                            ? QStringLiteral("Video: ")
                                                            : QStringLiteral("Audio: ")));
    EXPECT_EQ(log.Count(EVT_ERROR), 0) << log.All().toStdString();
    EXPECT_TRUE(src->Close());
    // Close() tells whether it had something to close: true the first time, false once the source
    // is already closed. The stream count and format name then fall back to their closed values.
    EXPECT_FALSE(src->Close());
    EXPECT_EQ(src->GetStreamCount(), 0);
    EXPECT_EQ(src->GetFormatName(), "unknown");
  }
}

// Every packet of a source, as (stream, pts, dts, size, first bytes).
std::vector<std::string> PacketDigest(TAv_input_file& Src, int Limit = 1 << 30) {
  std::vector<std::string> out;
  TAvPacketPtr p = MakeAvPacket();
  // The limit is tested before the read, so with a limit of 20 the 21st packet stays unread in the
  // source.
  while (static_cast<int>(out.size()) < Limit && Src.ReadPacket(*p)) {
    std::ostringstream s;
    s << p->stream_index << ' ' << p->pts << ' ' << p->dts << ' ' << p->size;
    // Sixteen bytes are enough to tell packets apart without a huge digest; the min keeps shorter
    // packets from being read past their end.
    for (int i = 0; i < std::min(p->size, 16); ++i) s << ' ' << int(p->data[i]);
    out.push_back(s.str());
  }
  return out;
}

TEST(SourceFile, NumberedPartsReadAsTheWholeFile) {
  TLogLines log;
  auto parts = MakeSource(FixturePath("parts/film.avi"), &log);
  // Checked before Open(): the parts were gathered from the name of the first one alone, and a
  // wrong count would make the comparison with the whole file pointless.
  ASSERT_EQ(parts->Cluster().Count(), 3);
  ASSERT_TRUE(parts->Open()) << log.All().toStdString();
  EXPECT_TRUE(log.Has(EVT_INFO, "Cluster of files opened:"));
  EXPECT_TRUE(log.Has(EVT_INFO, "#1 - \"film.avi\""));
  EXPECT_TRUE(log.Has(EVT_INFO, "#2 - \"film.avi.001\""));
  EXPECT_TRUE(log.Has(EVT_INFO, "#3 - \"film.avi.002\""));

  // The reference: the same film in one file. Size, duration, packets and seeks over the three
  // parts must match it exactly.
  auto whole = MakeSource(FixturePath("whole_of_parts.avi"));
  ASSERT_TRUE(whole->Open());
  EXPECT_EQ(parts->GetDuration(), whole->GetDuration());
  EXPECT_EQ(parts->GetStreamCount(), whole->GetStreamCount());
  EXPECT_EQ(parts->SourceSize(), whole->SourceSize());
  const auto a = PacketDigest(*parts);
  EXPECT_EQ(a, PacketDigest(*whole));
  // Two empty digests would also be equal, so the comparison counts only if a good number of
  // packets came out.
  EXPECT_GT(a.size(), 100u);

  // A seek lands on the same packet in both, across a part boundary.
  ASSERT_TRUE(parts->Seek(2 * AV_TIME_BASE));
  // Both sources were read to their end by the digests above, so this also shows that a seek works
  // after the end was reached.
  ASSERT_TRUE(whole->Seek(2 * AV_TIME_BASE));
  const auto b = PacketDigest(*parts, 20);
  EXPECT_EQ(b, PacketDigest(*whole, 20));
  ASSERT_FALSE(b.empty());
  // Items() counts from 0, so item 1 is "film.avi.001". A position beyond its offset shows that
  // the seek and the 20 reads really left the first part.
  EXPECT_GT(parts->ReadPosition(), parts->Cluster().Items(1)->Cluster_offset());
}

TEST(SourceFile, BrokenAndUnsafeSourcesAreRefusedWithAMessage) {
  testsupport::TempDir tmp;
  // The unnamed stream is destroyed at the end of its statement, so the file is flushed and closed
  // before its path is returned and opened by a source.
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(tmp / name, std::ios::binary) << text;
    return QString::fromStdString((tmp / name).string());
  };
  const std::string mp4 = Fixture("mp4_h264_aac_720p25.mp4").string();
  // The name of a format wins over the content: MP4 bytes read as a transport stream.
  std::filesystem::copy_file(mp4, tmp / "mpegts");
  // A concat script and a playlist would open further files by name.
  const QString concat = write("concat", "ffconcat version 1.0\nfile '" + mp4 + "'\n");
  const QString playlist = write("list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\n" + mp4 +
                                                  "\n#EXT-X-ENDLIST\n");
  // A session description would have the library listen on the network.
  const QString sdp = write("stream.sdp", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\n"
                                          "m=video 5004 RTP/AVP 96\na=rtpmap:96 H264/90000\n");
  struct {
    QString Path;
    QString Message;
  } cases[] = {
      {FixturePath("truncated.mp4"), "is incomplete"},
      {FixturePath("garbage.avi"), "garbage.avi"},
      {QString::fromStdString((tmp / "mpegts").string()), "mpegts"},
      {concat, "refers to other files"},
      {playlist, "refers to other files"},
      {sdp, "refers to other files"},
      {QString::fromStdString((tmp / "missing.avi").string()), "missing.avi"},
  };
  // Each case fails for its own reason but must leave the same state as a source that was never
  // opened: no streams, position -1 and reads that return false.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path.toStdString());
    TLogLines log;
    auto src = MakeSource(c.Path, &log);
    // The name is put into the cluster by hand, so Open() has a file to fail on and a name to show
    // in its message.
    if (c.Path.endsWith("missing.avi")) src->Cluster().AddFile(c.Path, -1);
    EXPECT_FALSE(src->Open());
    EXPECT_FALSE(src->IsOpen());
    EXPECT_TRUE(log.Has(EVT_ERROR, c.Message)) << log.All().toStdString();
    EXPECT_EQ(src->GetStreamCount(), 0);
    EXPECT_EQ(src->ReadPosition(), -1);
    TAvPacketPtr p = MakeAvPacket();
    EXPECT_FALSE(src->ReadPacket(*p));
  }
  TLogLines log;
  // A source with no files at all: Open() must fail with exactly one error line.
  TAv_input_file empty;
  empty.OnLog = log.Event();
  EXPECT_FALSE(empty.Open());
  EXPECT_EQ(log.Count(EVT_ERROR), 1);
}

TEST(SourceFile, ReadErrorIsLoggedNotTakenForTheEnd) {
  testsupport::TempDir tmp;
  std::filesystem::copy_file(Fixture("avi_mpeg4_mp3_480p23976.avi"), tmp / "shrinks.avi");
  TLogLines log;
  auto src = MakeSource(QString::fromStdString((tmp / "shrinks.avi").string()), &log);
  // The source is opened while the file is still whole, so the failure comes from reading packets
  // and not from Open().
  ASSERT_TRUE(src->Open());
  // The file loses its second half while it is read.
  std::filesystem::resize_file(tmp / "shrinks.avi", std::filesystem::file_size(tmp / "shrinks.avi") / 2);
  // The digest itself is not needed; the call only reads until ReadPacket() returns false.
  // LastResult() then tells a read error from a normal end, which the return value alone does not.
  PacketDigest(*src);
  EXPECT_NE(src->LastResult(), AVERROR_EOF);
  EXPECT_TRUE(log.Has(EVT_ERROR, "read error")) << log.All().toStdString();

  // Nor does a duration measured up to such an error count as complete.
  std::filesystem::copy_file(Fixture("avi_mpeg4_mp3_480p23976.avi"), tmp / "shrinks2.avi");
  // A second copy is needed because the first one has already been cut in half.
  auto measured = MakeSource(QString::fromStdString((tmp / "shrinks2.avi").string()));
  ASSERT_TRUE(measured->Open());
  std::filesystem::resize_file(tmp / "shrinks2.avi", std::filesystem::file_size(tmp / "shrinks2.avi") / 2);
  // The part that could be read still gives a duration above 0; only DurationComplete() tells the
  // caller that it is not the full one.
  EXPECT_GT(measured->MeasureDuration(), 0);
  EXPECT_FALSE(measured->DurationComplete());
}

// Decodes every picture of the main video stream, draining the decoder at the end.
int DecodeAllPictures(TAv_input_file& Src, int* BadPictures) {
  int pictures = 0;
  *BadPictures = 0;
  // Runs once per decoded picture. A picture is bad when it is null, is not planar 4:2:0, lacks a
  // plane or differs from the size the source reports, so the 4:2:2 MJPEG and the size-changing
  // fixture pass only if their pictures are converted.
  auto check = [&]() {
    const AVFrame* f = Src.Picture();
    ++pictures;
    if (!f || f->format != AV_PIX_FMT_YUV420P || f->width != Src.Width() || f->height != Src.Height() ||
        !f->data[0] || !f->data[1] || !f->data[2])
      ++*BadPictures;
  };
  TAvPacketPtr p = MakeAvPacket();
  bool got = false;
  while (Src.ReadPacket(*p)) {
    // Packets of other streams must not reach the video decoder.
    if (p->stream_index != Src.VideoStream()) continue;
    // Success and a picture are separate results: a decoder may take a packet and hold its picture
    // back, leaving got false. Those pictures come out in the drain with a null packet below,
    // without which the count would fall short.
    EXPECT_TRUE(Src.DecodeVideo(p.get(), got));
    if (got) check();
  }
  while (Src.DecodeVideo(nullptr, got) && got) check();
  return pictures;
}

TEST(SourceFile, DecodingAWholeSourceGivesEveryPictureFfprobeCounts) {
  for (const char* name : {"mp4_h264_aac_720p25.mp4", "mkv_h264_ac3_aac_480p2997.mkv", "avi_mpeg4_mp3_480p23976.avi",
                           "mpeg2ps_ac3_576i25.mpg", "mjpeg_yuv422_240p10.avi", "asf_wmv2_wmav2_240p25.wmv",
                           "asf_wmv1_wmav1_240p25.wmv", "asf_msmpeg4_wmav2_240p2997.asf", "ts_h264_ac3_240p25.ts",
                           "mp4_cover_240p25.mp4", "size_change_120_72.ts"}) {
    SCOPED_TRACE(name);
    TLogLines log;
    auto src = MakeSource(FixturePath(name), &log);
    ASSERT_TRUE(src->Open());
    ASSERT_TRUE(src->OpenDecoders()) << log.All().toStdString();
    // Opening the decoders a second time is allowed and still reports success.
    EXPECT_TRUE(src->OpenDecoders());
    int bad = 0;
    const int pictures = DecodeAllPictures(*src, &bad);
    // With -count_frames ffprobe decodes the stream and counts the pictures itself, so the
    // expected number does not rest on a container header.
    const int expected = std::atoi(
        FfprobeValue("-count_frames -select_streams v:0 -show_entries stream=nb_read_frames", Fixture(name).string())
            .c_str());
    // atoi gives 0 for empty or non-numeric output; without this check a failed ffprobe run could
    // match a decoder that gave nothing.
    EXPECT_GT(expected, 0);
    EXPECT_EQ(pictures, expected);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(src->PendingPictures(), 0);
    EXPECT_FALSE(log.Has(EVT_WARNING, "pixel format conversion not handled"));
  }
}

TEST(SourceFile, AudioDecodesThroughTheSameSendReceivePath) {
  auto src = MakeSource(FixturePath("mkv_h264_ac3_aac_480p2997.mkv"));
  ASSERT_TRUE(src->Open());
  ASSERT_TRUE(src->OpenDecoders());
  const int ac3 = src->AudioStreamIndex(0);
  std::int64_t samples = 0;
  TAvPacketPtr p = MakeAvPacket();
  // Called for each decoded frame, so the length is summed from samples and does not depend on how
  // many frames a packet gives.
  auto sink = [&](AVFrame& f) {
    EXPECT_EQ(f.ch_layout.nb_channels, 6);
    samples += f.nb_samples;
  };
  while (src->ReadPacket(*p))
    if (p->stream_index == ac3) {
      EXPECT_GE(src->Decode(ac3, p.get(), sink), 0);
    }
  EXPECT_GE(src->Decode(ac3, nullptr, sink), 0);
  EXPECT_GE(src->Decode(ac3, nullptr, sink), 0);  // a second drain is harmless
  // The tolerance of 0.05 s is 2400 samples, a little more than one AC-3 frame of 1536 samples.
  EXPECT_NEAR(static_cast<double>(samples) / 48000, 4.0, 0.05);
  // A stream index the file does not have gives a negative result instead of a decode.
  EXPECT_LT(src->Decode(99, p.get(), sink), 0);
}

TEST(SourceFile, StartTimeScanFindsEachStreamsDistanceFromTheEarliest) {
  for (const char* name : {"mkv_h264_ac3_aac_480p2997.mkv", "mpeg2ps_ac3_576i25.mpg"}) {
    SCOPED_TRACE(name);
    auto src = MakeSource(FixturePath(name));
    ASSERT_TRUE(src->Open());
    EXPECT_TRUE(src->ScanStartTimes());
    EXPECT_TRUE(src->SyncFound());
    std::vector<double> starts;
    for (int i = 0; i < src->GetStreamCount(); ++i)
      starts.push_back(FfprobeDouble("-select_streams " + std::to_string(i) + " -show_entries stream=start_time",
                                     Fixture(name).string()));
    // StartPtsOffset holds this earliest start and each stream's offset holds its distance from
    // it. Starts of 0.50 s and 0.53 s would give 0.50 s, with stream offsets of 0 and 0.03 s.
    const double earliest = *std::min_element(starts.begin(), starts.end());
    EXPECT_NEAR(static_cast<double>(src->StartPtsOffset) / AV_TIME_BASE, earliest, 0.0015);
    for (int i = 0; i < src->GetStreamCount(); ++i)
      EXPECT_NEAR(static_cast<double>(src->GetPtsOffset(i)) / AV_TIME_BASE, starts[i] - earliest, 0.0015) << i;
    // Indexes outside the file read 0 and take nothing.
    src->SetPtsOffset(20, 5);
    // The write to index 20 just above is dropped without an error, so reading it back gives 0, as
    // does a negative index.
    EXPECT_EQ(src->GetPtsOffset(20), 0);
    EXPECT_EQ(src->GetPtsOffset(-1), 0);
  }
}

TEST(SourceFile, MeasureDurationSumsTheVideoAndExtrapolatesWhenCancelled) {
  const std::string path = Fixture("avi_mpeg4_mp3_480p23976.avi").string();
  auto src = MakeSource(FixturePath("avi_mpeg4_mp3_480p23976.avi"));
  ASSERT_TRUE(src->Open());
  const std::int64_t full = src->MeasureDuration();
  EXPECT_TRUE(src->DurationComplete());
  EXPECT_NEAR(static_cast<double>(full) / AV_TIME_BASE,
              FfprobeDouble("-select_streams v:0 -show_entries stream=duration", path), 0.05);
  // It is back at the start: a second run gives the same sum.
  std::int64_t lastPosition = 0, size = 0;
  int calls = 0;
  // The callback runs inside MeasureDuration(). On its 40th call it starts a thread that cancels
  // and joins it, so the request is in place before the scan goes on.
  src->OnProgress = [&](const void*, std::int64_t Position, std::int64_t Size, std::int64_t) {
    lastPosition = Position;
    size = Size;
    // Cancel comes from another thread (a dialog's): it only sets the flag
    // that the scan polls.
    if (++calls == 40) std::thread([&] { src->Cancel(); }).join();
  };
  // A full sum has already been made, so this run can reach 40 calls only if the first one went
  // back to the start of the file.
  const std::int64_t partial = src->MeasureDuration();
  // Still 40: no further progress is reported once the cancel has been seen.
  EXPECT_EQ(calls, 40);
  EXPECT_FALSE(src->DurationComplete());
  EXPECT_EQ(size, src->SourceSize());
  EXPECT_GT(lastPosition, 0);
  // The cancelled scan scales the time summed so far by file size over bytes read. Bytes are not
  // spread evenly over time, hence the wide tolerance of 35 %.
  EXPECT_NEAR(static_cast<double>(partial) / full, 1.0, 0.35);
  EXPECT_TRUE(src->IsOpen());
}

TEST(SourceFile, StreamsBeyondTheLimitAreIgnoredAndOffsetsNeverAlias) {
  TLogLines log;
  auto src = MakeSource(FixturePath("many_streams.mkv"), &log);
  ASSERT_TRUE(src->Open()) << log.All().toStdString();
  // The container's own count stays 102; only the records behind Streams() stop at MaxStreams.
  // Code that loops to GetStreamCount() must therefore expect null from StreamInfo() for the last
  // ones.
  EXPECT_EQ(src->GetStreamCount(), 102);
  ASSERT_EQ(static_cast<int>(src->Streams().size()), TAv_input_file::MaxStreams);
  // One of the 100 kept streams is the video, which leaves 99 for audio.
  EXPECT_EQ(src->AudioStreamCount(), TAv_input_file::MaxStreams - 1);
  EXPECT_EQ(src->StreamInfo(100), nullptr);
  EXPECT_EQ(src->GetStream(101), nullptr);
  EXPECT_TRUE(log.Has(EVT_WARNING, "Stream #100: the file holds more than 100 streams"));
  EXPECT_TRUE(log.Has(EVT_WARNING, "Stream #101: the file holds more than 100 streams"));
  // The only source of local files is the custom I/O.
  EXPECT_STREQ(src->FormatContext()->protocol_whitelist, "file");

  // The streams are too short for every one to show 12 timed packets.
  src->ScanStartTimes();
  // Each stream gets a value of its own, so if two indexes shared a slot, one of the reads below
  // would return the other's number.
  for (int i = 0; i < 100; ++i) src->SetPtsOffset(i, 1000 + i);
  src->SetPtsOffset(120, 5);
  EXPECT_EQ(src->GetPtsOffset(0), 1000);
  EXPECT_EQ(src->GetPtsOffset(20), 1020);
  EXPECT_EQ(src->GetPtsOffset(99), 1099);
  EXPECT_EQ(src->GetPtsOffset(120), 0);
  // The same check for the DTS offsets: writing stream 40 must leave stream 0 as it was.
  const std::int64_t dts0 = src->GetDtsOffset(0);
  src->SetDtsOffset(40, 9);
  EXPECT_EQ(src->GetDtsOffset(40), 9);
  EXPECT_EQ(src->GetDtsOffset(0), dts0);

  // Scanning the start times has read packets, so the source is set back to the beginning before
  // they are counted.
  ASSERT_TRUE(src->Seek(0));
  TAvPacketPtr p = MakeAvPacket();
  int packets = 0;
  while (src->ReadPacket(*p)) {
    // Packets of the streams beyond the limit must never be handed out, since their index has no
    // record.
    EXPECT_LT(p->stream_index, TAv_input_file::MaxStreams);
    ++packets;
  }
  EXPECT_GT(packets, 100);
}

TEST(SourceFile, TheFirstOfTheLargestVideoStreamsIsTheMainOne) {
  auto src = MakeSource(FixturePath("three_video.mkv"));
  ASSERT_TRUE(src->Open());
  EXPECT_EQ(src->VideoStreamCount(), 3);
  EXPECT_EQ(src->VideoStream(), 0);
  EXPECT_EQ(src->Width(), 64);
  EXPECT_EQ(src->AudioStreamCount(), 0);
}

TEST(SourceFile, OpenStartsAtTheUsersStartPosition) {
  auto src = MakeSource(FixturePath("mp4_h264_aac_720p25.mp4"));
  // Must be set before Open(), which does the seek itself. The value is in microseconds, so this
  // is 2 s.
  src->UserStart = 2 * AV_TIME_BASE;
  ASSERT_TRUE(src->Open());
  EXPECT_EQ(src->SeekStart(), 2 * AV_TIME_BASE);
  TAvPacketPtr p = MakeAvPacket();
  // Skips audio packets ahead of the first video packet. The loop also ends when the file does, so
  // the stream index is checked again afterwards.
  while (src->ReadPacket(*p) && p->stream_index != src->VideoStream()) {
  }
  ASSERT_EQ(p->stream_index, src->VideoStream());
  // Converts the DTS from the stream's time base to microseconds and then to seconds.
  const double t = static_cast<double>(RescaleToAvTime(p->dts, src->StreamInfo(src->VideoStream())->TimeBase)) / AV_TIME_BASE;
  // The key picture at or before the start (one per second in this file).
  EXPECT_GE(t, 1.0);
  EXPECT_LE(t, 2.0);
}

TEST(SourceFile, PureDerivations) {
  // Aspect: the codec's sample aspect, or none.
  struct {
    AVCodecID Codec;
    int W, H;
    AVRational Sar;
    double Dar;
  } aspects[] = {
      {AV_CODEC_ID_H264, 1280, 720, {1, 1}, 16.0 / 9},
      {AV_CODEC_ID_H264, 720, 576, {64, 45}, 16.0 / 9},
      {AV_CODEC_ID_H264, 640, 480, {0, 0}, 4.0 / 3},
      {AV_CODEC_ID_H264, 720, 576, {0, 1}, 1.25},
      {AV_CODEC_ID_MPEG2VIDEO, 480, 576, {0, 1}, 4.0 / 3},
      {AV_CODEC_ID_MPEG2VIDEO, 480, 480, {0, 0}, 1.0},
      {AV_CODEC_ID_MPEG2VIDEO, 0, 0, {1, 1}, 0},
  };
  // Display aspect is width / height times the sample aspect: 720/576 x 64/45 = 1.778. An unset
  // sample aspect counts as square pixels, except for MPEG-2 at 480x576, which gives 4:3 and not
  // 0.833. A size of 0x0 gives 0, and the denominator stays positive so that callers can divide by
  // it.
  for (const auto& a : aspects) {
    const TVideoAspect r = DeriveVideoAspect(a.Codec, a.W, a.H, a.Sar);
    EXPECT_NEAR(r.DisplayAspect, a.Dar, 0.002) << a.W << "x" << a.H;
    EXPECT_GT(r.SampleAspect.den, 0);
  }
  // Frame timing: the real rate, else the average rate, else the inverted time base.
  EXPECT_EQ(DeriveFrameTiming({25, 1}, {0, 0}, {1, 90000}).FrameDuration, 40000);
  // 1001 / 30000 s is 33366.67 microseconds, rounded to the nearest whole one.
  EXPECT_EQ(DeriveFrameTiming({30000, 1001}, {0, 0}, {1, 1000}).FrameDuration, 33367);
  EXPECT_EQ(av_cmp_q(DeriveFrameTiming({0, 0}, {24000, 1001}, {1, 90000}).Rate, AVRational{24000, 1001}), 0);
  // A rate with a zero denominator is unusable and the average is unset, so the time base 1/50 is
  // inverted to 50/1.
  EXPECT_EQ(av_cmp_q(DeriveFrameTiming({25, 0}, {0, 0}, {1, 50}).Rate, AVRational{50, 1}), 0);
  // 90000 pictures a second is a clock rate and not a picture rate; with nothing else usable, the
  // result falls back to 25/1.
  EXPECT_EQ(av_cmp_q(DeriveFrameTiming({90000, 1}, {0, 0}, {0, 0}).Rate, AVRational{25, 1}), 0);

  // Timestamps: an unset or absurd one is never rescaled as if real.
  EXPECT_EQ(RescaleToAvTime(90000, {1, 90000}), AV_TIME_BASE);
  EXPECT_EQ(RescaleToAvTime(AV_NOPTS_VALUE, {1, 90000}), AV_NOPTS_VALUE);
  EXPECT_EQ(RescaleToAvTime(10, {0, 1}), AV_NOPTS_VALUE);
  EXPECT_EQ(RescaleToAvTime(10, {1, 0}), AV_NOPTS_VALUE);
  // About 4.6e18 seconds do not fit in 64 bits as microseconds, so the result is "no timestamp"
  // and not a wrapped number.
  EXPECT_EQ(RescaleToAvTime(INT64_MAX / 2, {1, 1}), AV_NOPTS_VALUE);
  EXPECT_EQ(RescaleToAvTime(-90000, {1, 90000}), -AV_TIME_BASE);

  // Extrapolation without 64-bit overflow: 2 h read over a quarter of 4.3 GB.
  const std::int64_t twoHours = INT64_C(7200) * AV_TIME_BASE;
  // 7.2e9 microseconds times 4.3e9 bytes is about 3.1e19, beyond the 64-bit limit of 9.2e18, so
  // multiplying first in 64 bits would overflow. The true answer is four times two hours.
  EXPECT_EQ(ExtrapolateDuration(twoHours, INT64_C(4300000000), INT64_C(1075000000)), 4 * twoHours);
  // With nothing read yet there is no ratio to scale by, so the duration comes back unchanged and
  // nothing is divided by zero.
  EXPECT_EQ(ExtrapolateDuration(1000, 10, 0), 1000);
  EXPECT_EQ(ExtrapolateDuration(1000, 200, 100), 2000);

  // 3723.456789 s is 1 h 2 min 3 s; the milliseconds are cut off, not rounded up to 457.
  EXPECT_EQ(FormatAvTime(INT64_C(3723456789)), "01:02:03.456");
  EXPECT_EQ(FormatAvTime(AV_NOPTS_VALUE), "00:00:00.000");

  struct {
    const char* Tag;
    const char* Code;
  } languages[] = {{"eng", "en"}, {"fre", "fr"}, {"fra", "fr"}, {"ger", "de"}, {"deu", "de"}, {"jpn", "ja"},
                   {"EN", "en"},  {"und", ""},   {"", ""},      {"xx", ""},    {"english", ""},
                   {"en-US", "en"}, {"pt_BR", "pt"}, {"fra-CA", "fr"}, {"-en", ""}};
  // Both three-letter forms of a language ("fre" and "fra") give the same two-letter code, case is
  // ignored, and a region after "-" or "_" is dropped. Whatever is not a known language, including
  // an empty part before the "-", gives an empty code.
  for (const auto& l : languages) EXPECT_EQ(DvdLanguageCode(l.Tag), l.Code) << l.Tag;
}

TEST(SourceFile, DurationSettingsAndChapters) {
  TAv_input_file src;
  EXPECT_EQ(src.Chapters().Count(), 1);
  EXPECT_EQ(src.GetDuration(), 0);
  EXPECT_EQ(src.GetDurationAsDateTime(), 0);
  src.SetUserDuration(5 * AV_TIME_BASE);
  // A user duration applies even with no file open, and it takes precedence over the container's.
  EXPECT_EQ(src.GetDuration(), 5 * AV_TIME_BASE);
  src.SetUserDuration(-1);
  // A negative value clears the setting, which is why the container's 3 s show through after
  // Open() below.
  EXPECT_EQ(src.UserDuration(), AV_NOPTS_VALUE);
  src.Cluster().FindParts(FixturePath("noaudio_720x576p25.mp4"));
  ASSERT_TRUE(src.Open());
  EXPECT_EQ(src.GetDuration(), 3 * AV_TIME_BASE);
  // The date-time form counts in days, so 3 s is 3/86400.
  EXPECT_NEAR(src.GetDurationAsDateTime(), 3.0 / 86400, 1e-9);
  EXPECT_NEAR(src.GetFrameRate(), 25.0f, 1e-4);
  // Assigning other files closes the source first.
  TFileCluster other;
  other.FindParts(FixturePath("avi_mpeg4_mp3_480p23976.avi"));
  src.AssignFiles(other);
  EXPECT_FALSE(src.IsOpen());
  // Assigning files only replaces the list; the source must be opened again before its figures
  // describe the new file.
  ASSERT_TRUE(src.Open());
  EXPECT_EQ(src.Width(), 640);
}

}  // namespace

namespace {

// Windows Media audio decodes to frames of the stream's own layout and rate; the
// callers resample them.
TEST(SourceFile, WindowsMediaAudioHasTheStreamsChannelsAndRate) {
  // Called before the sources are opened, so that the decoders are registered by the time
  // OpenDecoders() looks for them.
  RegisterWindowsMediaDecoders();
  for (const char* name : {"asf_wmv1_wmav1_240p25.wmv", "asf_msmpeg4_wmav2_240p2997.asf"}) {
    SCOPED_TRACE(name);
    auto src = MakeSource(FixturePath(name));
    ASSERT_TRUE(src->Open());
    ASSERT_TRUE(src->OpenDecoders());
    const TSourceStreamInfo* a = src->StreamInfo(src->AudioStreamIndex(0));
    ASSERT_NE(a, nullptr);
    std::int64_t samples = 0;
    // Each frame is checked against the stream record, not against fixed numbers, so the same sink
    // serves the mono 22050 Hz and the stereo 48000 Hz fixture.
    auto sink = [&](AVFrame& f) {
      EXPECT_EQ(f.ch_layout.nb_channels, a->Channels);
      EXPECT_EQ(f.sample_rate, a->SampleRate);
      samples += f.nb_samples;
    };
    TAvPacketPtr p = MakeAvPacket();
    while (src->ReadPacket(*p))
      if (p->stream_index == a->Index) EXPECT_GE(src->Decode(a->Index, p.get(), sink), 0);
    // The null packet brings out what the decoder still holds; without it the total length would
    // come out short.
    EXPECT_GE(src->Decode(a->Index, nullptr, sink), 0);
    EXPECT_NEAR(static_cast<double>(samples) / a->SampleRate, 3.0, 0.1);
  }
}

// A WMV 9 or WMA 9 Professional stream without extradata opens as a source but
// its decoder is refused, with the reason in the library's log.
TEST(SourceFile, WindowsMedia9StreamsWithoutExtradataAreRefusedWithTheReason) {
  RegisterWindowsMediaDecoders();
  for (const char* name : {"wmv3_noextra.avi", "wma3_noextra.wav"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> library;
    av_log_set_level(AV_LOG_INFO);
    // The sink is global and holds a reference to this iteration's vector, so it is removed once
    // the decoder has been refused and before the vector goes out of scope.
    SetAvLogSink([&](int, const QString& Line) { library.push_back(Line.toStdString()); });
    TLogLines log;
    auto src = MakeSource(FixturePath(name), &log);
    // Opening succeeds, as the container is readable; the refusal comes only when the decoder is
    // set up.
    ASSERT_TRUE(src->Open()) << log.All().toStdString();
    EXPECT_FALSE(src->OpenDecoders());
    SetAvLogSink({});
    EXPECT_TRUE(log.Has(EVT_ERROR, "[Code 0xFFFFFFFFh] - Decoder ")) << log.All().toStdString();
    EXPECT_TRUE(log.Has(EVT_ERROR, " won't open")) << log.All().toStdString();
    bool reason = false;
    // The library may log other lines around the reason, so every collected line is searched.
    for (const auto& l : library) reason = reason || l.find(kWmvExtradataRequired) != std::string::npos;
    EXPECT_TRUE(reason);
  }
}

// The application refuses streams by their description; a WVP2 stream says so.
TEST(SourceFile, AWvp2StreamIsDescribedWithItsTag) {
  auto src = MakeSource(FixturePath("wvp2.avi"));
  ASSERT_TRUE(src->Open());
  EXPECT_TRUE(src->GetStreamDescription(0).contains(QStringLiteral("WVP2"))) << src->GetStreamDescription(0).toStdString();
}

}  // namespace
