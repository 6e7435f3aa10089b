#pragma once
// Small integer types of published properties that are stored as numbers but must
// not be taken for something else: a byte that Qt would turn into a character, and
// a character that is stored as its code. Types of their own let the property
// walker format and range-check them itself.

#include <QMetaType>

#include <cstdint>

// A byte (0..255), stored as a number.
enum TByteValue : std::uint8_t {};
// A UTF-16 code unit, stored as its code.
enum TCharValue : char16_t {};
