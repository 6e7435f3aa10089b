#pragma once
// The VOBU builder behind dvd_mux: every group the packet interleaver releases
// becomes one VOBU, a memory image of 2048-byte packs whose first sector is kept
// for the navigation pack. Video, audio and sub-picture packets are cut into
// packs with their PES and sub-stream headers, the system clock reference is
// paced at the DVD mux rate, a model of the video decoder buffer holds the SCR
// back where the decoder would overflow, cells and VOBs begin where the chapter
// or the source file changes, and finished VOBUs are written to the output and
// recorded in the title set's TVobuCollection. A VOBU stays in memory until the
// VOBUs 120 seconds later exist, so that its navigation pack can point forward.
//
// Every pack keeps MPEG-2 program-stream syntax: bytes a pack cannot fill go into
// a padding packet, or, when fewer than 14 are left, into stuffing bytes of the
// pack's PES header, never loose between packets.
//
// Times are rebased at each new VOB: every time stamp written, the SCR, the
// buffer model and the navigation pack times count from the VOB's first group,
// so a title set of several source files plays each VOB from its own start.

#include "mux/U_DVDMux_50.h"
#include "U_VOB.h"
#include "mux/U_VobuCollection.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <vector>

class TGopBuffer;

// A picture in the decoder buffer model: when it leaves the buffer (its rebased
// DTS with the PTS offset) and its size.
struct TPict_Lookup {
  std::int64_t Time = 0;
  int Size = 0;
};

// What a stream's packets become.
enum class TDvdRouteKind : std::uint8_t { Video, AC3, DTS, MpegAudio, Subpicture };

// Per output stream, made at the stream's first packet.
struct TDvdMuxRouteState {
  static constexpr std::size_t BufferSize = 4096;
  bool Created = false;
  TDvdRouteKind Route = TDvdRouteKind::Video;
  std::vector<std::uint8_t> Buffer;  // bytes waiting for their pack
  int PacketCount = 0;
  int FramesBegun = 0;             // audio frames whose first byte lies in Buffer
  std::int64_t FirstPts = 0;       // of the buffer's first frame (video: the DTS)
  int FirstAccessUnit = 0;         // offset in Buffer of the first frame that begins there
  std::uint8_t SubStreamId = 0;    // private stream 1 sub-stream, or the PES id of MPEG audio
  bool ExtensionSent = false;      // the P-STD buffer extension went out in this VOB
  // Video: the buffer begins with an I picture whose time stamps go on the pack
  // that will hold its first byte (with DTS when it starts the VOBU).
  bool HeadStamped = false;
  bool HeadWithDts = false;
  std::int64_t HeadPts = 0, HeadDts = 0;
};

// One VOBU being built or held.
class TGopStorage {
public:
  static constexpr int SectorSize = 2048;
  static constexpr int SearchCount = 19;
  static constexpr int RecordedPictures = 16;
  static constexpr std::uint32_t NoVobu = 0x3FFFFFFF;

  TGopStorage(TGopBuffer& Owner, std::int32_t StartSector);

  TGopBuffer& Owner;
  TCell* Cell = nullptr;
  int IndexInCell = 0;
  std::int64_t StartTime = 0;      // DTS of the group's first picture + one frame
  std::int64_t GroupDuration = 0;  // from the interleaver
  std::uint32_t UopCtl = 0;
  std::int32_t StartSector = 0;
  int Packs = 1;  // the navigation pack included
  int Room = 0;   // payload bytes still free in the current pack
  std::uint32_t Previous = NoVobu, Next = NoVobu;

  struct TPicture {
    std::uint8_t Type = 0;
    int FirstPack = 0;
  };
  int PictureCount = 0;
  std::array<TPicture, RecordedPictures> Pictures{};
  int PendingFrom = 0;     // pictures from here on wait for the pack of their first byte
  int LastVideoPack = 0;   // the last pack holding video
  std::array<std::uint16_t, 8> AudioSync{};
  std::array<bool, 8> AudioPresent{};
  std::array<std::uint32_t, 32> SubpictureSync{};
  std::array<bool, 32> SubpictureHere{};  // the stream has a unit in this VOBU
  std::array<std::uint32_t, SearchCount> Backward{};  // shortest distance first
  std::array<std::uint32_t, SearchCount> Forward{};   // shortest distance first
  const IMenuHighlight* MenuPage = nullptr;
  double NavScr = 0;  // 27 MHz
  // The first video PTS stamped in the VOBU's VOB, taken when the VOBU is finished
  // (a later VOB may have begun when the VOBU is written).
  std::int64_t VobVideoStart = 0;

  // The VOBU's bytes: Packs sectors, the navigation pack first.
  std::span<const std::uint8_t> Bytes() const {
    return std::span<const std::uint8_t>(FImage.data(), static_cast<std::size_t>(Packs) * SectorSize);
  }

  // Writes what the streams still buffer; audio only when Final (else it goes on
  // into the next VOBU). The image ends after the last pack.
  void Finish(bool Final);
  // Fills the navigation pack and writes it into sector 0.
  void FillNavPack(TOutputContext& Context);

  // --- pack primitives, on the current pack at the end of the image
  // Starts a pack whose SCR is taken for time T (rebased 90 kHz) with the PES
  // header Pes; returns the pack's number in the VOBU.
  int StartPack(std::int64_t T, TMPEG2_video_pack& Pes);
  // Writes at most Room bytes; returns the count.
  int WriteData(std::span<const std::uint8_t> Data);
  // Ends the current pack: a padding packet for 14 bytes or more left, PES header
  // stuffing for fewer.
  void ClosePack();
  // The rest of the pack's room as zero payload bytes.
  void ZeroFill();

private:
  std::vector<std::uint8_t> FImage;
  std::size_t FPos = SectorSize;        // write position
  std::size_t FPackStart = 0;           // of the current pack
};

class TGopBuffer : public IVobuSink {
public:
  // The 19 search distances in 90 kHz ticks, shortest first.
  static const std::array<std::int64_t, TGopStorage::SearchCount> SearchDistances;
  // 2048 bytes at 10.08 Mbit/s in 27 MHz ticks.
  static constexpr double PackStep = 2048.0 * 8 * 27'000'000 / 10'080'000;
  static constexpr int VideoBufferSize = 237'568;

  explicit TGopBuffer(TOutputContext& Context);
  ~TGopBuffer() override;

  // Opens the VOBU of a released group and routes every packet of the group into
  // it. False when a finished VOBU could not be written; the reason is in
  // Context.LastError. Broken invariants throw EDvdMuxAssertion.
  bool StoreGroup(TOutputContext& Context, TPacketGroup& Released) override;
  // Finishes the current VOBU and writes every VOBU still held.
  bool Flush(TOutputContext& Context) override;

  void ComputeBackwardSearch(int Index);
  void ComputeForwardSearch(int Index);

  // --- for the VOBUs and the routing
  TOutputContext& Context() { return FContext; }
  TDvdMuxPrivate& Private() { return *FPrivate; }
  TVobuCollection& Collection() { return *FCollection; }
  TGopStorage* Current() { return FCurrent; }
  int HeldCount() const { return static_cast<int>(FHeld.size()); }
  const TGopStorage& Held(int Index) const { return *FHeld.at(static_cast<std::size_t>(Index)); }
  TDvdMuxRouteState& Route(int StreamIndex);

  int FrameRate() const { return FFrameRate; }
  int FrameDuration() const { return FFrameDuration; }
  std::int64_t PtsOffset() const { return FPtsOffset; }
  std::int64_t VobStart() const { return FVobStart; }
  std::int64_t VideoStart() const { return FVideoStart; }
  void SetVideoStart(std::int64_t V) { FVideoStart = V; }
  double Scr() const { return FScr; }
  int BufferFill() const { return FBufferFill; }
  // A time of the current VOB as written: PTS offset + T - VOB start.
  std::int64_t Stamp(std::int64_t T) const { return FPtsOffset + T - FVobStart; }
  // A time of the current VOB counted from its start, as the SCR counts.
  std::int64_t Rebase(std::int64_t T) const { return T - FVobStart; }

  // The SCR of the next pack for a packet of (rebased) time T.
  double TakeScr(std::int64_t T);
  void AccountPack(int Bytes);
  void CheckBuffer(int Limit);
  void AddPicture(int Size, std::int64_t Dts);

  // Sub-picture bookkeeping per stream (StreamId and 31).
  struct TSubpictureTrack {
    std::int32_t LastSector = 0;
    bool Seen = false;  // never cleared: its buffer extension went out once per output
    std::int64_t End = 0;
    std::uint16_t VobId = 0;  // of the VOBU that carried the last unit
  };
  std::array<TSubpictureTrack, 32> Subpictures{};
  // The PTS of each menu page's highlight sub-picture.
  std::map<const IMenuHighlight*, std::int64_t> HighlightStart;

  // Reports a time stamp that does not fit 33 bits, once per output.
  void StampOverflow(std::int64_t Value);

private:
  TGopStorage& OpenVobu(const TPacketGroup& Released);
  // Writes the oldest held VOBU when the newest lies 120 s later or in another
  // cell; true when it did. Sets Failed on a write error.
  bool FlushOld();
  bool WriteVobu(TGopStorage& V);
  void ComputePtsOffset(const TPacketGroup& Released);
  void RemovePicturesUpTo(std::int64_t Time);

  TOutputContext& FContext;
  TDvdMuxPrivate* FPrivate;
  TVobuCollection* FCollection;
  std::unique_ptr<TVobuCollection> FOwnCollection;  // when the parameters gave none
  std::deque<std::unique_ptr<TGopStorage>> FHeld;    // oldest first, the current one last
  TGopStorage* FCurrent = nullptr;
  std::int32_t FNextSector = 0;
  int FFrameRate = 25;
  int FFrameDuration = 3600;
  std::int64_t FVideoStart = 0;
  std::deque<TPict_Lookup> FPictures;
  double FScr = 0;
  int FBufferFill = 0;
  std::int64_t FPtsOffset = DVDMUX_NOPTS;
  std::int64_t FScrTime = 0;
  std::int64_t FCheckTime = 0;
  std::int64_t FVobStart = 0;
  bool FHaveCell = false;
  std::uint16_t FCurrentVobId = 0;
  std::uint8_t FCurrentChapter = 0;
  std::vector<TDvdMuxRouteState> FRoutes;
  // Audio and sub-pictures of the next source file that the interleaver released
  // with the last group of the previous one; they go into the next VOB.
  TPacketGroup FCarried;
  bool FFailed = false;
  bool FStampWarned = false;
};

// Puts one released packet into the VOBU.
void DvdMuxRoutePacket(TOutputContext& Context, TGopStorage& VOBU, const TAvPacketContainer& Container);
