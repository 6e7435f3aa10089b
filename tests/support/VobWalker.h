#pragma once
// Walks a VOB pack by pack for the tests: pack headers, system headers, PES
// headers, the sub-stream headers of private stream 1 and the navigation packs
// (read through libdvdread's navRead_PCI and navRead_DSI). It is a checker: every
// field is read against the pack's and the packet's own end, and whatever breaks
// the DVD program-stream syntax is reported with its sector and byte offset.

#include <dvdread/nav_types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace testsupport {

constexpr std::size_t VobPackSize = 2048;

struct TVobSystemHeader {
  std::uint32_t RateBound = 0;
  int AudioBound = 0;
  bool Fixed = false;
  bool CSPS = false;
  bool AudioLock = false;
  bool VideoLock = false;
  int VideoBound = 0;
  bool PacketRateRestriction = false;
  struct TBound {
    std::uint8_t StreamId = 0;
    int Scale = 0;  // 0: units of 128 bytes, 1: units of 1024 bytes
    int Size = 0;
    int Bytes() const { return Size * (Scale ? 1024 : 128); }
  };
  std::vector<TBound> Bounds;
};

struct TVobPes {
  std::size_t Offset = 0;  // of the start code, in the pack
  std::uint8_t StreamId = 0;
  std::uint16_t PacketLength = 0;
  // The MPEG-2 optional header (absent for padding and private stream 2).
  bool HasHeader = false;
  bool OriginalOrCopy = false;
  int HeaderDataLength = 0;
  std::optional<std::int64_t> Pts;
  std::optional<std::int64_t> Dts;
  std::optional<int> PSTDScale;  // 0: units of 128 bytes, 1: units of 1024 bytes
  std::optional<int> PSTDSize;
  int StuffingBytes = 0;  // 0xFF bytes closing the header data
  // Private streams 1 and 2: the first payload byte.
  std::optional<std::uint8_t> SubStreamId;
  // Private stream 1 audio (AC-3 0x80-0x87, DTS 0x88-0x8F, LPCM 0xA0-0xA7): the
  // number of frames that begin in the packet and the first access unit pointer.
  std::optional<int> FrameCount;
  std::optional<int> FirstAccessUnit;
  // The elementary-stream bytes, after every header (sub-stream header included).
  std::size_t PayloadOffset = 0;
  std::size_t PayloadSize = 0;
};

struct TVobPack {
  std::int64_t Sector = 0;  // index of the pack in what was walked
  std::uint64_t ScrBase = 0;
  int ScrExtension = 0;
  std::uint32_t MuxRate = 0;  // units of 50 bytes a second
  int StuffingLength = 0;
  std::optional<TVobSystemHeader> SystemHeader;
  std::vector<TVobPes> Packets;
  // System header, PCI at byte 38 and DSI at byte 1024, as a DVD navigation pack.
  bool IsNavPack = false;
  pci_t Pci{};
  dsi_t Dsi{};

  double Scr27MHz() const { return static_cast<double>(ScrBase) * 300 + ScrExtension; }
  // The first packet of the stream (and sub-stream, when given), or null.
  const TVobPes* Find(std::uint8_t StreamId, std::optional<std::uint8_t> SubStreamId = {}) const;
};

struct TVobWalk {
  std::vector<TVobPack> Packs;
  // "sector N, byte M: what" for every fault found; the walk stops after 100.
  std::vector<std::string> Errors;

  bool Ok() const { return Errors.empty(); }
  // The errors, one a line, for a test's failure message.
  std::string Report() const;
  // Indexes into Packs of the navigation packs.
  std::vector<std::size_t> NavPacks() const;
};

// Called for every pack with its bytes, after the pack was read.
using TVobPackHandler = std::function<void(const TVobPack&, std::span<const std::uint8_t, VobPackSize>)>;

TVobWalk WalkVob(std::span<const std::uint8_t> Data, const TVobPackHandler& OnPack = {});
// Reads the file pack by pack; a file that cannot be read is an error of the walk.
TVobWalk WalkVobFile(const std::filesystem::path& Path, const TVobPackHandler& OnPack = {});

// Checks the addresses in the navigation packs of a walk against where the packs
// really are: nv_pck_lbn (FirstSector being the sector of the walk's first pack
// in its VOB set), nv_pck_scr against the pack's SCR, vobu_ea against the next
// navigation pack, the reference end addresses within the VOBU, and the next and
// previous VOBU of the search information unless they mark the end of the cell.
std::vector<std::string> CheckVobuAddresses(const TVobWalk& Walk, std::uint32_t FirstSector = 0);

// The timing rule of the system target decoder: every byte must be in the
// decoder before the time it is decoded, so each PES time stamp (DTS where there
// is one, else PTS) lies later than the SCR of the pack that carries it.
struct TVobTiming {
  // "sector N: stream S: PTS t at or before SCR s" for every packet that breaks it.
  std::vector<std::string> Errors;
  // The largest SCR - time stamp over all packets, in seconds: above 0 a packet
  // came late by that much; at or below 0 every packet came at least that early.
  double LargestLateness = -1e9;
  // The longest VOBU (vobu_e_ptm - vobu_s_ptm), in seconds.
  double LongestVobu = 0;
};
TVobTiming CheckVobTiming(const TVobWalk& Walk);

// Parses the PCI and DSI of one navigation pack with libdvdread; returns what its
// checks printed (empty when it found nothing wrong).
std::string ReadNavPack(std::span<const std::uint8_t, VobPackSize> Pack, pci_t& Pci, dsi_t& Dsi);

}  // namespace testsupport
