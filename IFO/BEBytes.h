#pragma once
// A fixed block of bytes read and written only through big-endian accessors that
// check every offset. DVD and MPEG structures are laid out by byte offset in such
// blocks; a wrong offset or an index past a table's end is a programming error and
// throws EIfoAssertion instead of touching the neighbouring field or memory.

#include "DelphiFormat.h"
#include "U_IfoErrors.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

template <std::size_t N>
class TBEBytes {
public:
  static constexpr std::size_t Size = N;

  void Clear() { FBytes.fill(0); }

  std::uint8_t GetByte(std::size_t Offset) const {
    Check(Offset, 1);
    return FBytes[Offset];
  }
  void SetByte(std::size_t Offset, std::uint8_t Value) {
    Check(Offset, 1);
    FBytes[Offset] = Value;
  }
  // Replaces the bits under Mask with those of Value, keeping the others.
  void SetBits(std::size_t Offset, std::uint8_t Mask, std::uint8_t Value) {
    Check(Offset, 1);
    FBytes[Offset] = static_cast<std::uint8_t>((FBytes[Offset] & ~Mask) | (Value & Mask));
  }
  std::uint16_t GetBE16(std::size_t Offset) const {
    Check(Offset, 2);
    return static_cast<std::uint16_t>(FBytes[Offset] << 8 | FBytes[Offset + 1]);
  }
  void SetBE16(std::size_t Offset, std::uint16_t Value) {
    Check(Offset, 2);
    FBytes[Offset] = static_cast<std::uint8_t>(Value >> 8);
    FBytes[Offset + 1] = static_cast<std::uint8_t>(Value);
  }
  std::uint32_t GetBE32(std::size_t Offset) const {
    Check(Offset, 4);
    return std::uint32_t{FBytes[Offset]} << 24 | std::uint32_t{FBytes[Offset + 1]} << 16 |
           std::uint32_t{FBytes[Offset + 2]} << 8 | FBytes[Offset + 3];
  }
  void SetBE32(std::size_t Offset, std::uint32_t Value) {
    Check(Offset, 4);
    for (int i = 0; i < 4; ++i) FBytes[Offset + i] = static_cast<std::uint8_t>(Value >> (24 - 8 * i));
  }

  // A checked window of Count bytes at Offset, for fields written as raw bytes
  // (colour tables, commands, time stamps).
  template <std::size_t Count>
  std::span<std::uint8_t, Count> Window(std::size_t Offset) {
    Check(Offset, Count);
    return std::span<std::uint8_t, Count>(FBytes.data() + Offset, Count);
  }
  template <std::size_t Count>
  std::span<const std::uint8_t, Count> Window(std::size_t Offset) const {
    Check(Offset, Count);
    return std::span<const std::uint8_t, Count>(FBytes.data() + Offset, Count);
  }

  std::span<const std::uint8_t, N> Bytes() const { return FBytes; }

private:
  static void Check(std::size_t Offset, std::size_t Count) {
    if (Offset > N || Count > N - Offset)
      throw EIfoAssertion(Fmt(QStringLiteral("Byte block of %d bytes: %d bytes at offset %d"), static_cast<int>(N),
                              static_cast<int>(Count), static_cast<std::int64_t>(Offset)));
  }

  std::array<std::uint8_t, N> FBytes{};
};
