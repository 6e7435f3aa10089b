#pragma once
// What every packet handed to the DVD multiplexer carries besides its bytes:
// which stream and DVD structure it belongs to, and for video where it stands in
// its group of pictures. Producers fill one record per packet on their stack; the
// multiplexer copies what it keeps before write_packet returns.

#include <QString>

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>

// The 90 kHz "unset" time stamp, as the codec library spells it.
inline constexpr std::int64_t DVDMUX_NOPTS = std::numeric_limits<std::int64_t>::min();

enum class TDvdPacketKind : std::uint8_t { Video = 0, Subpicture = 1, Audio = 2 };

// One button of a menu page as the navigation pack describes it.
struct TMenuHighlightButton {
  std::int32_t HlLeft = 0, HlRight = 0, HlTop = 0, HlBottom = 0;  // frame pixels
  // 1-based positions in the page of the neighbours (the button's own position
  // when it has none in that direction).
  std::uint8_t Up = 0, Down = 0, Left = 0, Right = 0;
  std::uint8_t ColourNumber = 0;  // highlight scheme 1 to 3, 0 = none
  std::uint8_t AutoAction = 0;
  std::array<std::uint8_t, 8> Command{};
};

// The menu page whose buttons a highlight sub-picture belongs to, seen from the
// multiplexer: read-only button data for the navigation packs of its VOBUs. The
// page lives with the menu and outlives the multiplexing of its cell; the time at
// which its highlight starts is the PTS of the sub-picture and is kept by the
// multiplexer, so nothing here is written to.
class IMenuHighlight {
public:
  virtual ~IMenuHighlight() = default;
  virtual int ButtonCount() const = 0;
  // Index 0 .. ButtonCount() - 1.
  virtual TMenuHighlightButton Button(int Index) const = 0;
  // The three 8-byte button colour schemes (selection and action colour and contrast).
  virtual std::array<std::uint8_t, 24> ButtonColorTable() const = 0;
};

struct TDvdPacketInfo {
  TDvdPacketKind Kind = TDvdPacketKind::Video;
  // Audio $80 + n, sub-picture $20 + n; ignored for video ($C0 from the engine,
  // $E0 from the menu encoder).
  std::uint8_t StreamId = 0;
  // Chapter of the packet; it becomes the DVD cell id inside the VOB.
  std::uint8_t ChapterNo = 0;
  // Source file of the title set, or menu page; it becomes the DVD VOB id.
  std::uint16_t CellId = 0;

  // Video only.
  std::uint8_t PictType = 0;     // 1 I, 2 P, 3 B
  std::uint8_t TemporalRef = 0;  // display number minus the coded number of the last I picture
  // Time since the previous I picture in 90 kHz ticks; at an I picture the length
  // of the group of pictures it closes (0 for the first one).
  std::int64_t Duration = 0;
  std::uint32_t UopCtl = 0;  // user-operation mask of the VOBU this picture starts

  // Sub-pictures only: the menu page whose buttons this highlights; null for subtitles.
  const IMenuHighlight* MenuPage = nullptr;
};

// One packet as the producers hand it to write_packet. Times are 90 kHz ticks;
// Data is borrowed for the duration of the call.
struct TMuxPacket {
  std::int64_t Pts = DVDMUX_NOPTS;
  std::int64_t Dts = DVDMUX_NOPTS;
  std::int64_t Duration = 0;  // audio and sub-pictures
  int StreamIndex = 0;        // index of the output context's stream
  std::span<const std::uint8_t> Data;
  const TDvdPacketInfo* Info = nullptr;  // required
};

// A broken invariant inside the multiplexer. It ends the conversion run; the
// message names the unit and the line as the program has always reported them.
class EDvdMuxAssertion : public std::runtime_error {
public:
  EDvdMuxAssertion(const QString& Text, const char* Unit, int Line)
      : std::runtime_error(Describe(Text, Unit, Line).toStdString()),
        FText(Text), FUnit(QString::fromLatin1(Unit)), FLine(Line) {}
  const QString& Text() const { return FText; }
  const QString& Unit() const { return FUnit; }
  int Line() const { return FLine; }
  QString Message() const { return QString::fromStdString(what()); }

private:
  static QString Describe(const QString& Text, const char* Unit, int Line) {
    return QStringLiteral("%1 (%2, line %3)").arg(Text, QString::fromLatin1(Unit)).arg(Line);
  }
  QString FText, FUnit;
  int FLine;
};
