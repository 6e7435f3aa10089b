#pragma once
// The 16-colour palette that a program chain hands to the sub-picture decoder.
// Colours are 32-bit with red in bits 16-23, green in 8-15 and blue in 0-7; the
// top byte is ignored by every comparison.

#include <cstdint>
#include <span>

class TDVDPalette {
public:
  static constexpr int MaxColors = 16;

  TDVDPalette() = default;

  // Stores Color in the next free entry unless the palette is full or already
  // holds the colour; both cases are ignored on purpose.
  void Add(std::uint32_t Color);
  // Any entry 0 to 15, also beyond Count: the navigation files read all 16
  // entries of a palette that holds only a few (unused ones are 0). An index
  // outside 0..15 throws EIfoAssertion.
  std::uint32_t GetColor(int Index) const;
  // First entry with the same red, green and blue, or -1.
  int IndexOf(std::uint32_t Color) const;
  // The entry with the smallest squared RGB distance; the lowest index wins a
  // tie; 0 for an empty palette.
  int Nearest(std::uint32_t Color) const;
  // Takes 16 colours as they stand, duplicates included; Count becomes 16.
  void LoadColors(std::span<const std::uint32_t, MaxColors> Source);

  int Count() const { return FCount; }

private:
  std::uint32_t FColors[MaxColors] = {};
  std::uint8_t FCount = 0;
};
