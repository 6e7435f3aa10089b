// Part of the VOBU builder (U_VobuBuilder.cpp), itself one unit with the dvd_mux
// entry points (U_DVDMux_50.cpp): the three know each other on purpose.
//
// The navigation pack at the head of every VOBU: presentation times, cell
// elapsed time, addresses of the VOBU's end and reference pictures, the sync
// addresses of the audio and sub-picture streams, the VOBU search information
// and, in menu VOBUs, the button highlight. It is filled when the VOBU leaves
// memory, when every VOBU up to 120 seconds later is known.
#include "mux/U_VobuBuilder.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::uint32_t NoVideoVobu = 0xBFFFFFFF;

}  // namespace

void TGopStorage::FillNavPack(TOutputContext& Context) {
  TGopBuffer& B = Owner;
  TCell& c = *Cell;
  const int frame = B.FrameDuration();
  // Every presentation time counts on the clock of the VOBU's own VOB.
  auto stamped = [&](std::int64_t T) { return static_cast<std::uint32_t>(B.PtsOffset() + T - c.VobStart); };
  const bool lastOfCell = IndexInCell == c.VobuCount - 1;
  const bool firstOfCell = IndexInCell == 0;

  TMPEG2_Nav_Pack nav;
  nav.SetFrameRate(static_cast<std::uint8_t>(B.FrameRate()));
  nav.SetVobuStartPTM(stamped(StartTime));
  if (lastOfCell) {
    nav.SetVobuSeqEndPTM(stamped(StartTime + GroupDuration));
    // A still (one picture) is shown for about half a second per VOBU.
    if (PictureCount == 1) GroupDuration = (45'000 / frame) * frame;
  } else {
    nav.SetVobuSeqEndPTM(0);
  }
  nav.SetVobuEndPTM(stamped(StartTime + GroupDuration));
  nav.SetVobuUopCtl(UopCtl);
  nav.SetCellElapsedTime(static_cast<std::uint32_t>(std::max<std::int64_t>(StartTime - c.StartTime, 0) / frame));

  // nv_pck_scr is the SCR base of this very pack, as the pack header writes it
  // (a 27 MHz time just below a whole tick carries into the base there).
  TMPEG2_program_pack header;
  (void)header.SetSCR(NavScr);
  nav.SetNavPackSCR(static_cast<std::uint32_t>(header.GetSCRBase()));
  nav.SetNavPackLBN(static_cast<std::uint32_t>(StartSector));
  nav.SetVobuEndAddress(static_cast<std::uint32_t>(Packs - 1));

  // The ends of the first three reference pictures: the pack where the next
  // picture begins, or for the VOBU's last picture the last video pack.
  const int recorded = std::min(PictureCount, RecordedPictures);
  int refs = 0;
  for (int i = 0; i < recorded && refs < 3; ++i) {
    const std::uint8_t type = Pictures[static_cast<std::size_t>(i)].Type;
    if (type != 1 && type != 2) continue;
    ++refs;
    std::uint32_t end = 0;
    if (i + 1 < recorded)
      end = static_cast<std::uint32_t>(Pictures[static_cast<std::size_t>(i) + 1].FirstPack);
    else if (i + 1 == PictureCount)
      end = static_cast<std::uint32_t>(LastVideoPack);
    if (refs == 1) nav.SetFirstRefEndAddress(end);
    if (refs == 2) nav.SetSecondRefEndAddress(end);
    if (refs == 3) nav.SetThirdRefEndAddress(end);
  }

  nav.SetVobIdn(c.VobId);
  nav.SetCellIdn(c.Chapter);
  // The video start is already a stamped time of this VOB.
  nav.SetVobVideoStartPTM(static_cast<std::uint32_t>(VobVideoStart));
  nav.SetVobVideoEndPTM(stamped(c.StartTime + c.Duration));

  for (int i = 0; i < 8; ++i)
    nav.SetAudioSyncAddress(i, AudioPresent[static_cast<std::size_t>(i)] ? AudioSync[static_cast<std::size_t>(i)] : 0);
  for (int i = 0; i < 32; ++i) {
    std::uint32_t sync = SubpictureSync[static_cast<std::size_t>(i)];
    // A stream whose first unit came in this VOBU (the VOBU was opened before it
    // was seen).
    if (sync == 0 && SubpictureHere[static_cast<std::size_t>(i)]) sync = 0x7FFFFFFF;
    nav.SetSubpictureSyncAddress(i, sync);
  }

  // Search information: next and previous end at the cell's edges.
  if (lastOfCell) Next = NoVobu;
  nav.SetForwardSearch(0, Next == NoVobu ? NoVideoVobu : Next);
  for (int k = 0; k < SearchCount; ++k)
    nav.SetForwardSearch(1 + k, Forward[static_cast<std::size_t>(SearchCount - 1 - k)]);
  nav.SetForwardSearch(20, Next);
  if (firstOfCell) Previous = NoVobu;
  nav.SetBackwardSearch(0, Previous);
  for (int k = 0; k < SearchCount; ++k) nav.SetBackwardSearch(1 + k, Backward[static_cast<std::size_t>(k)]);
  nav.SetBackwardSearch(20, Previous == NoVobu ? NoVideoVobu : Previous);

  if (const IMenuHighlight* page = MenuPage) {
    if (!c.MenuPage) c.MenuPage = page;
    const auto start = B.HighlightStart.find(page);
    nav.SetHighlightStatus(1);
    nav.SetHighlightStartPTM(stamped(start != B.HighlightStart.end() ? start->second : StartTime));
    nav.SetHighlightEndPTM(0xFFFFFFFF);
    nav.SetButtonSelectEndPTM(0xFFFFFFFF);
    nav.SetButtonGroupCount(1);
    nav.SetButtonGroup1DisplayType(0);
    nav.SetButtonGroup2DisplayType(0);
    nav.SetButtonGroup3DisplayType(0);
    nav.SetButtonOffsetNumber(0);
    // A navigation pack describes at most 36 buttons.
    const int buttons = std::clamp(page->ButtonCount(), 0, TMPEG2_Nav_Pack::MaxButtons);
    nav.SetButtonCount(static_cast<std::uint8_t>(buttons));
    nav.SetNumericSelectButtonCount(static_cast<std::uint8_t>(buttons));
    nav.SetForcedSelectButton(0);
    nav.SetForcedActionButton(0);
    const auto colours = page->ButtonColorTable();
    std::copy(colours.begin(), colours.end(), nav.GetButtonColorTable().begin());
    for (int k = 0; k < buttons; ++k) {
      const TMenuHighlightButton b = page->Button(k);
      nav.SetButtonColorNumber(k, b.ColourNumber);
      nav.SetButtonAutoAction(k, b.AutoAction != 0);
      nav.SetButtonXStart(k, b.HlLeft);
      nav.SetButtonXEnd(k, b.HlRight);
      nav.SetButtonYStart(k, b.HlTop);
      nav.SetButtonYEnd(k, b.HlBottom);
      nav.SetButtonUp(k, b.Up);
      nav.SetButtonDown(k, b.Down);
      nav.SetButtonLeft(k, b.Left);
      nav.SetButtonRight(k, b.Right);
      std::copy(b.Command.begin(), b.Command.end(), nav.GetButtonCommand(k).begin());
    }
  }

  const TDvdMuxPrivate& p = B.Private();
  header.SetAudioBound(p.AudioStreamCount);
  TMemoryStream out;
  header.WriteToStream(out, true);
  nav.WriteToStream(out);
  if (out.Data().size() != static_cast<std::size_t>(SectorSize)) {
    throw EDvdMuxAssertion(QStringLiteral("Sector boundary problem."), "U_DVDMux_50", __LINE__);
  }
  (void)Context;
  std::copy(out.Data().begin(), out.Data().end(), FImage.begin());
}
