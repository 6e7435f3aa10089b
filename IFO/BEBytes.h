#pragma once
// Big-endian fields at byte offsets of a block, every access checked first. DVD
// and MPEG structures are laid out by byte offset; a wrong offset or an index past
// a table's end is a programming error or a broken file, and throws EIfoAssertion
// instead of touching the neighbouring field or memory.
//
// TBigEndianAccess is the one implementation of the accessors. A block class
// derives from TBigEndianAccess<itself> and provides
//   std::span<std::uint8_t> Bytes(std::int64_t Offset, std::int64_t Count);
//   std::span<const std::uint8_t> Bytes(std::int64_t Offset, std::int64_t Count) const;
// which throw EIfoAssertion, naming the block, unless Count bytes exist at Offset
// (BigEndianRangeFits tells). TBEBytes (the fixed blocks of packs) and TIfoPart
// (the tables of navigation files) are the two.

#include "DelphiFormat.h"
#include "U_IfoErrors.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Whether Count bytes at Offset lie inside a block of Size bytes.
constexpr bool BigEndianRangeFits(std::int64_t Size, std::int64_t Offset, std::int64_t Count) {
  return Offset >= 0 && Count >= 0 && Offset <= Size && Count <= Size - Offset;
}

template <class TBlock>
class TBigEndianAccess {
public:
  std::uint8_t GetByte(std::int64_t Offset) const { return Block().Bytes(Offset, 1)[0]; }
  void SetByte(std::int64_t Offset, std::uint8_t Value) { Block().Bytes(Offset, 1)[0] = Value; }
  // Replaces the bits under Mask with those of Value, keeping the others.
  void SetBits(std::int64_t Offset, std::uint8_t Mask, std::uint8_t Value) {
    std::uint8_t& b = Block().Bytes(Offset, 1)[0];
    b = static_cast<std::uint8_t>((b & ~Mask) | (Value & Mask));
  }
  std::uint16_t GetBE16(std::int64_t Offset) const {
    const auto p = Block().Bytes(Offset, 2);
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
  }
  void SetBE16(std::int64_t Offset, std::uint16_t Value) {
    const auto p = Block().Bytes(Offset, 2);
    p[0] = static_cast<std::uint8_t>(Value >> 8);
    p[1] = static_cast<std::uint8_t>(Value);
  }
  std::uint32_t GetBE32(std::int64_t Offset) const {
    const auto p = Block().Bytes(Offset, 4);
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  }
  void SetBE32(std::int64_t Offset, std::uint32_t Value) {
    const auto p = Block().Bytes(Offset, 4);
    for (std::size_t i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(Value >> (24 - 8 * i));
  }

private:
  TBlock& Block() { return static_cast<TBlock&>(*this); }
  const TBlock& Block() const { return static_cast<const TBlock&>(*this); }
};

// A fixed block of N bytes, zeroed at creation.
template <std::size_t N>
class TBEBytes : public TBigEndianAccess<TBEBytes<N>> {
public:
  static constexpr std::size_t Size = N;

  void Clear() { FBytes.fill(0); }

  // Count bytes at Offset, checked.
  std::span<std::uint8_t> Bytes(std::int64_t Offset, std::int64_t Count) {
    Check(Offset, Count);
    return {FBytes.data() + Offset, static_cast<std::size_t>(Count)};
  }
  std::span<const std::uint8_t> Bytes(std::int64_t Offset, std::int64_t Count) const {
    Check(Offset, Count);
    return {FBytes.data() + Offset, static_cast<std::size_t>(Count)};
  }

  // A checked window of Count bytes at Offset, for fields written as raw bytes
  // (colour tables, commands, time stamps).
  template <std::size_t Count>
  std::span<std::uint8_t, Count> Window(std::size_t Offset) {
    return std::span<std::uint8_t, Count>(Bytes(static_cast<std::int64_t>(Offset), Count).data(), Count);
  }
  template <std::size_t Count>
  std::span<const std::uint8_t, Count> Window(std::size_t Offset) const {
    return std::span<const std::uint8_t, Count>(Bytes(static_cast<std::int64_t>(Offset), Count).data(), Count);
  }

  std::span<const std::uint8_t, N> Bytes() const { return FBytes; }

private:
  static void Check(std::int64_t Offset, std::int64_t Count) {
    if (!BigEndianRangeFits(static_cast<std::int64_t>(N), Offset, Count))
      throw EIfoAssertion(Fmt(QStringLiteral("Byte block of %d bytes: %d bytes at offset %d"), static_cast<int>(N),
                              Count, Offset));
  }

  std::array<std::uint8_t, N> FBytes{};
};
