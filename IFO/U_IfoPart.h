#pragma once
// The base of every table of a DVD navigation file: a byte block that holds the
// table exactly as it lies on the disc, behind typed big-endian accessors.
//
// A part either owns its block (a table built free-standing) or views the bytes
// of a parent part at an offset (a table inside a file read back, a program
// chain inside its table). A view finds its bytes through the parent on every
// access, so it never points into a block the parent has since reallocated, and
// every access is checked against the bytes that really exist behind it: a
// broken file or a wrong count throws EIfoAssertion naming the table, and never
// reads or writes out of bounds.

#include "BEBytes.h"
#include "U_IfoErrors.h"

#include <QString>

#include <cstdint>
#include <span>
#include <vector>

class TIfo;
class TStream;

constexpr std::int64_t IfoSectorSize = 2048;

// Size rounded up to whole sectors.
constexpr std::int64_t RoundUpToSector(std::int64_t Size) {
  return (Size + IfoSectorSize - 1) / IfoSectorSize * IfoSectorSize;
}

class TIfoPart : public TBigEndianAccess<TIfoPart> {
public:
  TIfoPart(TIfo* AIfo, QString Name);
  virtual ~TIfoPart() = default;
  TIfoPart(const TIfoPart&) = delete;
  TIfoPart& operator=(const TIfoPart&) = delete;

  // Byte size of the table; after a read-back table has parsed its header,
  // its size rounded up to whole sectors (program chains excepted).
  virtual std::int64_t GetSize() const { return FSize; }
  // The first byte of the table, or nullptr while the part is empty.
  std::uint8_t* GetData();
  const std::uint8_t* GetData() const;
  // The bytes that exist from the start of the table: the owned block, or what
  // the parent holds from the view's offset on.
  std::int64_t Available() const;
  bool IsEmpty() const { return GetData() == nullptr; }
  bool OwnsData() const { return FOwnsData; }
  const QString& Name() const { return FName; }
  TIfo* Ifo() const { return FIfo; }

  std::uint8_t GetFrameRate() const { return FFrameRate; }
  // 25 or 30; any other value throws "Invalid Frame Per Second value %d - Only 25 or 30 allowed".
  virtual void SetFrameRate(std::uint8_t Value);

  // Makes the part view Parent's bytes from Offset on and parses its header.
  // The offset must lie inside the parent.
  void AttachTo(TIfoPart& Parent, std::int64_t Offset);
  // Frees an owned block and views the file's bytes at Offset; offset 0 means
  // the table is absent and leaves the part empty.
  void AttachAt(std::int64_t Offset);
  // Drops the block or view; the part becomes empty.
  void Detach();

  // An owned block keeps its bytes and is zero-extended; a view or an empty
  // part gets a fresh zeroed block (the viewed bytes are left alone).
  bool Resize(std::int64_t NewSize);

  virtual std::int64_t LoadFromStream(TStream& Stream);
  std::int64_t SaveToStream(TStream& Stream) const;

  // Accessors (GetByte, SetByte, SetBits, GetBE16, SetBE16, GetBE32, SetBE32 from
  // TBigEndianAccess); an access outside the bytes behind the part throws.
  char GetChar(std::int64_t Offset) const { return static_cast<char>(GetByte(Offset)); }
  void SetChar(std::int64_t Offset, char Ch) { SetByte(Offset, static_cast<std::uint8_t>(Ch)); }
  // DVD time of Frames at the part's frame rate.
  void SetDVDTime(std::int64_t Offset, std::uint32_t Frames);
  // Two lower-case ASCII letters, or two zero bytes for a code shorter than 2.
  void SetLanguageCode(std::int64_t Offset, const QString& Code);
  // Count bytes at Offset, checked.
  std::span<std::uint8_t> Bytes(std::int64_t Offset, std::int64_t Count);
  std::span<const std::uint8_t> Bytes(std::int64_t Offset, std::int64_t Count) const;

protected:
  // Parses the header of bytes just viewed (the table's SetData override).
  virtual void Parse() {}
  // Throws EIfoAssertion with the message as it stands.
  [[noreturn]] static void Fail(const QString& Message);
  // Throws unless Count bytes at Offset exist behind the part.
  void CheckRange(std::int64_t Offset, std::int64_t Count) const;
  // Throws unless a header that needs Needed bytes fits what exists.
  void CheckFits(std::int64_t Needed, const char* What) const;
  // The end-address check of a read-back table whose counts need Size bytes:
  // an end address below Size - 1 throws Message (filled with the stored end
  // address and Size); one at Size or above is corrected to Size - 1.
  void CheckEndAddress(std::int64_t Offset, std::int64_t Size, const char* Message);
  // The farthest byte the parts of a read-back table reach (search pointers,
  // chains, maps), and which part that is.
  struct TReach {
    std::int64_t End = 0;
    QString What;
    void Note(std::int64_t Offset, std::int64_t Count, const QString& Part) {
      if (Offset + Count > End) {
        End = Offset + Count;
        What = Part;
      }
    }
  };
  // Throws unless every part lies inside the table as its stored end address
  // (StoredEnd, read before any correction) bounds it: a part must not reach
  // into the bytes of the table behind it.
  void CheckReach(const TReach& Reach, std::int64_t StoredEnd) const;

  std::int64_t FSize = 0;

private:
  TIfo* FIfo;
  QString FName;
  std::uint8_t FFrameRate = 30;
  bool FOwnsData = false;
  std::vector<std::uint8_t> FOwn;
  TIfoPart* FParent = nullptr;
  std::int64_t FOffset = 0;
};

// The attribute block of a header: video attributes, then the audio and
// sub-picture stream counts and records. A menu block (VMGM, VTSM) holds one
// audio and one sub-picture record, as the DVD layout has room for; a title
// block holds 8 and 32.
class TIFOVideoAttributes : public TIfoPart {
public:
  enum class TKind { Menu, Title };
  TIFOVideoAttributes(TIfo* AIfo, QString Name, TKind Kind);

  int MaxAudioStreams() const { return FKind == TKind::Menu ? 1 : 8; }
  int MaxSubpictureStreams() const { return FKind == TKind::Menu ? 1 : 32; }

  void SetMpegVersion(std::uint8_t V);
  void SetVideoStandard(std::uint8_t V);
  std::uint8_t GetVideoStandard() const;
  void SetAspectRatio(std::uint8_t V);
  void SetFilmMode(bool B);
  // Counts above what the block holds throw.
  void SetAudioStreamCount(int N);
  int GetAudioStreamCount() const { return GetBE16(2); }
  void SetSubpictureStreamCount(int N);
  int GetSubpictureStreamCount() const { return GetBE16(84); }
  // The 8-byte audio and 6-byte sub-picture records; an index beyond the
  // block's records throws.
  std::span<std::uint8_t, 8> GetAudioAttributes(int n);
  std::span<std::uint8_t, 6> GetSubpictureAttributes(int n);

  // Fills a present stream's record: coding mode (0 AC-3, 2 MPEG-1, 4 LPCM,
  // 6 DTS), channels, language code ("" for none) and code extension.
  void SetAudioStream(int n, std::uint8_t CodingMode, int Channels, const QString& Language,
                      std::uint8_t CodeExtension = 0);
  void SetSubpictureStream(int n, const QString& Language, std::uint8_t CodeExtension = 0);

private:
  TKind FKind;
};
