#pragma once
// Byte builders for the 2048-byte MPEG-2 program-stream packs of a VOB: the pack
// header with the DVD system header, the PES packet header that precedes every
// elementary-stream payload, and the navigation pack (PCI and DSI) at the head of
// every VOBU. All fields are big-endian and live in checked byte blocks.
//
// The multiplexer keeps one object of each kind per output, resets it for every
// pack, sets the fields, writes the bytes and then writes the payload itself.

#include "BEBytes.h"
#include "Stream.h"

#include <cstdint>
#include <span>

// Writes the 5-byte PES time stamp field: the 4-bit Prefix (0010 PTS alone,
// 0011 PTS before a DTS, 0001 DTS) and the 33 low bits of Value with their
// marker bits. Returns false when Value does not fit 33 bits (2^33 or more, or
// negative): the field then holds the truncated value and the caller warns.
[[nodiscard]] bool EncodeTimeStamp(std::span<std::uint8_t, 5> Dest, std::uint8_t Prefix, std::int64_t Value);

// Pack header (14 bytes) and the DVD system header (24 bytes) that only the
// navigation pack carries.
class TMPEG2_program_pack {
public:
  static constexpr int HeaderSize = 14;
  static constexpr int SystemHeaderSize = 24;
  // 10.08 Mbit/s in units of 50 bytes a second.
  static constexpr std::uint32_t DefaultMuxRate = 25200;

  TMPEG2_program_pack() { Reset(); }

  // Start code, SCR 0, mux rate 25200, no pack stuffing, the system header template.
  void Reset();
  // System clock reference from a time in 27 MHz ticks: a 33-bit base at 90 kHz and
  // a 9-bit extension (0..299). Returns false when the time is negative, infinite
  // or not a number (written as 0) or its base needs more than 33 bits (written
  // truncated).
  [[nodiscard]] bool SetSCR(double Time27MHz);
  // program_mux_rate, 22 bits.
  void SetMuxRate(std::uint32_t Rate);
  // pack_stuffing_length, 3 bits; that many 0xFF bytes follow the header.
  void SetStuffingLength(int N);
  // audio_bound of the system header, 6 bits; the fixed and CSPS flags are kept.
  void SetAudioBound(int N);

  std::uint64_t GetSCRBase() const;
  int GetSCRExtension() const;

  int GetStuffingLength() const;

  // The 14 header bytes, the pack stuffing bytes the header announces (none
  // unless set) and, when asked, the 24 system-header bytes.
  static constexpr int MaxSize = HeaderSize + 7 + SystemHeaderSize;
  // Assembles those bytes into Buffer (at least MaxSize bytes, else EIfoAssertion)
  // and returns their count.
  int BuildHeader(std::span<std::uint8_t> Buffer, bool WithSystemHeader) const;
  // Writes them; returns the number of bytes the stream took.
  int WriteToStream(TStream& Stream, bool WithSystemHeader) const;

private:
  TBEBytes<HeaderSize + SystemHeaderSize> FBytes;
};

// PES packet header of every elementary stream, named for video but used for all
// (video, MPEG audio, private stream 1 for AC-3, DTS and sub-pictures). Reset
// keeps the time stamps, the P-STD value and the stuffing flag.
class TMPEG2_video_pack {
public:
  // 9 fixed bytes, PTS and DTS, the extension byte with P-STD, 3 stuffing bytes.
  static constexpr int MaxHeaderSize = 9 + 10 + 3 + 3;
  // A pack of 2048 bytes less the pack header and the 6 bytes before the length.
  static constexpr std::uint16_t DefaultPacketLength = 2028;
  static constexpr std::uint32_t VideoStartCode = 0x000001E0;

  TMPEG2_video_pack() { Reset(); }

  // Start code := the stored start code; packet length 2028; '10' marker bits;
  // no PTS/DTS, no extension, header data length 0; extension byte 0x0E.
  void Reset();

  // The start code Reset restores (00 00 01 and the stream id).
  void SetStartCode(std::uint32_t Code) { FStartCode = Code; }
  std::uint32_t GetStartCode() const { return FStartCode; }
  // Three stuffing bytes 0xFF after the header fields.
  void SetStuffing(bool B) { FStuffing = B; }
  bool GetStuffing() const { return FStuffing; }

  void SetPacketLength(std::uint16_t N);
  std::uint16_t GetPacketLength() const;
  void SetOriginalOrCopy(bool B);
  // 0 (none), 2 (PTS) or 3 (PTS and DTS); 1 is forbidden by the standard and any
  // other value does not fit, so both throw EIfoAssertion.
  void SetPTSDTSFlags(int F);
  int GetPTSDTSFlags() const;
  void SetExtensionFlag(bool B);
  bool GetExtensionFlag() const;
  void SetHeaderDataLength(std::uint8_t N);
  int GetHeaderDataLength() const;
  void SetPSTDBufferFlag(bool B);
  bool GetPSTDBufferFlag() const;
  // '01', P-STD_buffer_scale and P-STD_buffer_size as one 16-bit value.
  void SetPSTDBuffer(std::uint16_t V);

  // Time stamps in 90 kHz ticks; false when the value was truncated to 33 bits.
  [[nodiscard]] bool SetPTS(std::int64_t T);
  [[nodiscard]] bool SetDTS(std::int64_t T);

  // Assembles the header into Buffer (at least MaxHeaderSize bytes, else
  // EIfoAssertion) and returns its size; sets the header data length.
  int BuildHeader(std::span<std::uint8_t> Buffer);
  // Builds the header and writes it; returns the number of bytes the stream took.
  int WriteToStream(TStream& Stream);

private:
  // The header image in stream order, with room for every optional field.
  static constexpr std::size_t OfsStartCode = 0, OfsLength = 4, OfsFlags1 = 6, OfsFlags2 = 7, OfsHeaderDataLength = 8,
                               OfsPTS = 9, OfsDTS = 14, OfsExtension = 19, OfsPSTD = 20;
  TBEBytes<22> FImage;
  std::uint32_t FStartCode = VideoStartCode;
  bool FStuffing = false;
};

// Payload of the navigation pack: the PCI and DSI packets that follow the pack
// header and system header. Fields a VOBU does not set keep the previous VOBU's
// values; every byte never written stays 0.
class TMPEG2_Nav_Pack {
public:
  static constexpr int PCISize = 979;
  static constexpr int DSISize = 1017;
  static constexpr int PacketHeaderSize = 7;
  // PCI and DSI packets with their headers: pack bytes 38 to 2047.
  static constexpr int WriteSize = 2 * PacketHeaderSize + PCISize + DSISize;
  static constexpr int MaxButtons = 36;
  static constexpr int AudioStreams = 8;
  static constexpr int SubpictureStreams = 32;
  // Next/previous video VOBU, the 19 time entries and next/previous VOBU.
  static constexpr int SearchEntries = 21;

  TMPEG2_Nav_Pack() { Init(); }

  // Zero the PCI and DSI (the frame rate stays); Init is the name the
  // multiplexer calls once.
  void Init() { Clear(); }
  void Clear();

  // 25 for any rate below 26, else 30 (the two rates DVD time knows).
  void SetFrameRate(std::uint8_t R) { FFrameRate = R < 26 ? 25 : 30; }
  std::uint8_t GetFrameRate() const { return FFrameRate; }

  // --- PCI general information
  // nv_pck_lbn, in the PCI and the DSI.
  void SetNavPackLBN(std::uint32_t V);
  void SetVobuUopCtl(std::uint32_t V);
  void SetVobuStartPTM(std::uint32_t V);
  void SetVobuEndPTM(std::uint32_t V);
  void SetVobuSeqEndPTM(std::uint32_t V);
  // e_eltm (PCI) and c_eltm (DSI): the frame count as DVD time at the frame rate.
  void SetCellElapsedTime(std::uint32_t Frames);

  // --- PCI highlight information
  void SetHighlightStatus(std::uint16_t V);
  void SetHighlightStartPTM(std::uint32_t V);
  void SetHighlightEndPTM(std::uint32_t V);
  void SetButtonSelectEndPTM(std::uint32_t V);
  // btngr_ns is 2 bits wide; the reserved bits above it are kept 0.
  void SetButtonGroupCount(int V);
  void SetButtonGroup1DisplayType(int V);
  void SetButtonGroup2DisplayType(int V);
  void SetButtonGroup3DisplayType(int V);
  void SetButtonOffsetNumber(std::uint8_t V);
  void SetButtonCount(std::uint8_t V);
  void SetNumericSelectButtonCount(std::uint8_t V);
  void SetForcedSelectButton(std::uint8_t V);
  void SetForcedActionButton(std::uint8_t V);
  // btn_colit: three groups of a 4-byte selection and a 4-byte action word.
  std::span<std::uint8_t, 24> GetButtonColorTable();

  // --- Buttons, Index 0 to 35 (anything else throws EIfoAssertion). Each
  // setter keeps the bits of the entry that belong to the other fields.
  void SetButtonColorNumber(int Index, int V);
  void SetButtonXStart(int Index, int V);
  void SetButtonXEnd(int Index, int V);
  void SetButtonAutoAction(int Index, bool B);
  void SetButtonYStart(int Index, int V);
  void SetButtonYEnd(int Index, int V);
  void SetButtonUp(int Index, int V);
  void SetButtonDown(int Index, int V);
  void SetButtonLeft(int Index, int V);
  void SetButtonRight(int Index, int V);
  // The button's 8-byte navigation command.
  std::span<std::uint8_t, 8> GetButtonCommand(int Index);

  // --- DSI
  void SetNavPackSCR(std::uint32_t V);
  void SetVobuEndAddress(std::uint32_t V);
  void SetFirstRefEndAddress(std::uint32_t V);
  void SetSecondRefEndAddress(std::uint32_t V);
  void SetThirdRefEndAddress(std::uint32_t V);
  void SetVobIdn(std::uint16_t V);
  void SetCellIdn(std::uint8_t V);
  void SetVobVideoStartPTM(std::uint32_t V);
  void SetVobVideoEndPTM(std::uint32_t V);
  // Forward block: next video VOBU, the 19 entries with the longest distance
  // first, next VOBU. Backward block: previous VOBU, the 19 entries with the
  // shortest distance first, previous video VOBU. 21 big-endian words each.
  std::span<std::uint8_t, 4 * SearchEntries> GetForwardSearchTable();
  std::span<std::uint8_t, 4 * SearchEntries> GetBackwardSearchTable();
  // One word of those blocks, Index 0 to 20.
  void SetForwardSearch(int Index, std::uint32_t V);
  void SetBackwardSearch(int Index, std::uint32_t V);
  // a_synca[Index], Index 0 to 7; sp_synca[Index], Index 0 to 31.
  void SetAudioSyncAddress(int Index, std::uint16_t V);
  void SetSubpictureSyncAddress(int Index, std::uint32_t V);

  const TBEBytes<PCISize>& PCI() const { return FPCI; }
  const TBEBytes<DSISize>& DSI() const { return FDSI; }

  // Writes the PCI packet header and data and the DSI packet header and data
  // (2010 bytes); returns the number of bytes the stream took.
  int WriteToStream(TStream& Stream) const;

private:
  static std::size_t ButtonOffset(int Index);
  TBEBytes<PCISize> FPCI;
  TBEBytes<DSISize> FDSI;
  std::uint8_t FFrameRate = 25;
};
