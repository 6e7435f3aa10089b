#include "preview/AVAudioStreamPlayer.h"

#include "codec/AvOwners.h"

#include <exception>
#include <vector>

namespace {

// The first Channels speakers of the output's layout (FL FR FC LFE BL BR SL
// SR); one channel is the centre, as a mono source is.
AVChannelLayout OutputLayout(int Channels) {
  AVChannelLayout layout{};
  if (Channels == 1) {
    av_channel_layout_from_mask(&layout, AV_CH_LAYOUT_MONO);
    return layout;
  }
  constexpr std::uint64_t kOrder = AV_CH_FRONT_LEFT | AV_CH_FRONT_RIGHT | AV_CH_FRONT_CENTER | AV_CH_LOW_FREQUENCY |
                                   AV_CH_BACK_LEFT | AV_CH_BACK_RIGHT | AV_CH_SIDE_LEFT | AV_CH_SIDE_RIGHT;
  std::uint64_t mask = 0;
  int n = 0;
  for (std::uint64_t bit = 1; bit && n < Channels; bit <<= 1)
    if (kOrder & bit) {
      mask |= bit;
      ++n;
    }
  av_channel_layout_from_mask(&layout, mask);
  return layout;
}

// Frames of the decoder, in whatever sample format and layout they come, to
// interleaved 16-bit samples at the output's rate and layout; the converter is
// made again when the frames' format changes on the way.
class TPreviewConverter {
public:
  TPreviewConverter(int Rate, int Channels) : FRate(Rate), FChannels(Channels), FLayout(OutputLayout(Channels)) {}
  ~TPreviewConverter() {
    av_channel_layout_uninit(&FLayout);
    av_channel_layout_uninit(&FInLayout);
  }
  TPreviewConverter(const TPreviewConverter&) = delete;
  TPreviewConverter& operator=(const TPreviewConverter&) = delete;

  // The converted samples of Frame (null: what the converter still holds);
  // false when the frame's format cannot be converted.
  bool Convert(const AVFrame* Frame, std::vector<std::uint8_t>& Out, int& Bytes) {
    Bytes = 0;
    if (Frame && !Setup(*Frame)) return false;
    if (!FSwr) return true;
    const int inSamples = Frame ? Frame->nb_samples : 0;
    const int room = swr_get_out_samples(FSwr.get(), inSamples);
    if (room <= 0) return true;
    Out.resize(static_cast<std::size_t>(room) * static_cast<std::size_t>(FChannels) * 2);
    std::uint8_t* planes[1] = {Out.data()};
    const int n = swr_convert(FSwr.get(), planes, room, Frame ? const_cast<const std::uint8_t**>(Frame->extended_data) : nullptr,
                              inSamples);
    if (n < 0) return false;
    Bytes = n * FChannels * 2;
    return true;
  }

private:
  bool Setup(const AVFrame& F) {
    if (FSwr && F.format == FInFormat && F.sample_rate == FInRate && !av_channel_layout_compare(&F.ch_layout, &FInLayout))
      return true;
    FSwr.reset();
    av_channel_layout_uninit(&FInLayout);
    if (av_channel_layout_copy(&FInLayout, &F.ch_layout) < 0) return false;
    FInFormat = F.format;
    FInRate = F.sample_rate;
    AVChannelLayout in{};
    // A layout without named channels gets the usual one of its count.
    if (F.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&in, F.ch_layout.nb_channels);
    else
      av_channel_layout_copy(&in, &F.ch_layout);
    SwrContext* swr = nullptr;
    int r = swr_alloc_set_opts2(&swr, &FLayout, AV_SAMPLE_FMT_S16, FRate, &in, static_cast<AVSampleFormat>(F.format),
                                F.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    FSwr.reset(swr);
    if (r < 0 || !FSwr || swr_init(FSwr.get()) < 0) {
      FSwr.reset();
      return false;
    }
    return true;
  }

  int FRate;
  int FChannels;
  AVChannelLayout FLayout;
  AVChannelLayout FInLayout{};
  int FInFormat = -1;
  int FInRate = 0;
  TSwrContextPtr FSwr;
};

}  // namespace

Taudio_play_thread::Taudio_play_thread(TAVAudioStreamPlayer& Player) {
  // Made here, on the GUI thread, which alone changes the player's token.
  std::weak_ptr<int> alive = Player.FAlive;
  FThread = std::thread([&Player, alive] {
    try {
      Player.Run();
    } catch (const std::exception& E) {
      Player.LogFmt(EVT_ERROR, QStringLiteral("Audio preview ended by an error: %s"), {QString::fromUtf8(E.what())});
    } catch (...) {
      Player.Log(EVT_ERROR, QStringLiteral("Audio preview ended by an unknown error"));
    }
    // The player may be gone once this is posted; the call holds only the token.
    Player.FDispatcher.Queued([&Player, alive] {
      if (alive.lock()) Player.DoStop();
    });
  });
}

void Taudio_play_thread::Join() {
  if (FThread.joinable()) FThread.join();
}

TAVAudioStreamPlayer::TAVAudioStreamPlayer(const TFileCluster& Files, int Track, IGuiDispatcher& Dispatcher,
                                           TWaveOutFactory Factory)
    : FInput(std::make_unique<TAv_input_file>()), FTrack(Track), FDispatcher(Dispatcher) {
  FInput->OnLog = [this](const void* Sender, TSeverity Severity, const QString& Fmt, const TFmtArgs& Args) {
    if (OnLog) OnLog(Sender, Severity, Fmt, Args);
  };
  FOut = std::make_unique<TMCI_Out>(Factory ? Factory() : CreateWaveOutDevice());
  FInput->AssignFiles(Files);
  if (FInput->Open()) FStreamIndex = FInput->AudioStreamIndex(Track & 7);
}

TAVAudioStreamPlayer::~TAVAudioStreamPlayer() {
  FAlive.reset();  // a DoStop still queued does nothing now
  Stop();
  if (FThread) FThread->Join();
  FThread.reset();
  FOut.reset();
  FInput->Close();
}

void TAVAudioStreamPlayer::Play() {
  if (FThread) return;
  FStopRequest = false;
  DoStart();
  try {
    FThread = std::make_unique<Taudio_play_thread>(*this);
  } catch (const std::exception& E) {
    LogFmt(EVT_ERROR, QStringLiteral("Audio preview could not start: %s"), {QString::fromUtf8(E.what())});
    DoStop();
  }
}

void TAVAudioStreamPlayer::Stop() {
  FStopRequest = true;
  if (FOut) FOut->Cancel();
}

void TAVAudioStreamPlayer::DoStart() {
  FPlaying = true;
  if (OnStart) OnStart(this);
}

void TAVAudioStreamPlayer::DoStop() {
  if (FThread) FThread->Join();
  FThread.reset();
  FPlaying = false;
  if (OnStop) OnStop(this);
}

bool TAVAudioStreamPlayer::Fail(TSeverity Severity, const QString& Reason) {
  LogFmt(Severity, QStringLiteral("Audio track %d of \"%s\" cannot be played: %s"),
         {FTrack, FInput->ShortFileName(), Reason});
  return false;
}

bool TAVAudioStreamPlayer::Run() {
  if (!FInput->IsOpen()) return Fail(EVT_WARNING, QStringLiteral("the file could not be opened"));
  if (FStreamIndex < 0)
    return Fail(EVT_WARNING, QStringLiteral("the file has %1 audio track(s)").arg(FInput->AudioStreamCount()));
  if (!FInput->OpenDecoders() || !FInput->DecoderContext(FStreamIndex))
    return Fail(EVT_WARNING, QStringLiteral("its decoder could not be opened"));

  const AVCodecContext* dec = FInput->DecoderContext(FStreamIndex);
  const TSourceStreamInfo* info = FInput->StreamInfo(FStreamIndex);
  const int rate = dec->sample_rate > 0 ? dec->sample_rate : info->SampleRate;
  int channels = dec->ch_layout.nb_channels > 0 ? dec->ch_layout.nb_channels : info->Channels;
  // A DTS track is heard as stereo; more channels than the device takes are
  // mixed down to 5.1, as the conversion does.
  if (dec->codec_id == AV_CODEC_ID_DTS)
    channels = 2;
  else if (channels > 8)
    channels = 6;
  if (!FOut->Open(rate, channels, 16, SamplesPerBuffer, BufferCount, ChannelMask))
    return Fail(EVT_ERROR, QStringLiteral("the sound device could not be opened (%1)").arg(FOut->LastError()));

  // A second play reads the track again from where opening left the source.
  if (!FReadFromStart) FInput->Seek(FInput->SeekStart());
  FReadFromStart = false;

  TPreviewConverter converter(rate, channels);
  std::vector<std::uint8_t> pcm;
  bool convertFailed = false;
  auto write = [&](const AVFrame* Frame) {
    int bytes = 0;
    if (!converter.Convert(Frame, pcm, bytes)) {
      if (!convertFailed)
        Fail(EVT_WARNING, QStringLiteral("its samples cannot be converted for the sound device"));
      convertFailed = true;
      return;
    }
    if (bytes > 0) FOut->Write(pcm.data(), bytes);
  };
  TAvPacketPtr packet = MakeAvPacket();
  if (!packet) {
    FOut->Close();
    return Fail(EVT_ERROR, QStringLiteral("no memory"));
  }
  // A decoding error ends only the packet in hand.
  while (!FStopRequest && !convertFailed && FInput->ReadPacket(*packet))
    if (packet->stream_index == FStreamIndex)
      FInput->Decode(FStreamIndex, packet.get(), [&](AVFrame& F) { write(&F); });
  if (!FStopRequest && !convertFailed) {
    FInput->Decode(FStreamIndex, nullptr, [&](AVFrame& F) { write(&F); });
    write(nullptr);
  }
  if (FStopRequest) FOut->Reset();
  FOut->Flush();
  FOut->Close();
  return !convertFailed;
}
