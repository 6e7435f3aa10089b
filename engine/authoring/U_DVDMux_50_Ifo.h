#pragma once
// The navigation files of the whole disc, written once every VOB file is on
// disc: VTS_nn_0.IFO and its backup VTS_nn_0.BUP for each title set, then
// VIDEO_TS.IFO and VIDEO_TS.BUP. Everything comes from the records the
// multiplexer kept (one VOBU collection per title set and one for the menu
// VOB), the layout of the menu pages and the disc's playback options. The
// commands written give the disc its behaviour: which title plays first, what
// follows a title, which menu button is lit on return, looping and auto play.

#include "IfoParametersContext.h"
#include "U_LogConsts.h"

#include <QString>

#include <functional>
#include <span>

class TVobuCollection;
class TUserChapterList;

// What the authoring needs to know of the menu the menu VOB was encoded from:
// its pages (each one cell of the menu VOB, in order) and how many title
// buttons each page has (the title buttons come first on a page).
class IMenuPageLayout {
public:
  virtual ~IMenuPageLayout() = default;
  virtual int PageCount() const = 0;
  // Page is 0-based.
  virtual int TitleButtonCount(int Page) const = 0;
};

// The options that stand in when a caller passes none (all four on).
const TIfoParametersContext& DefaultIfoParameters();

// Receives the authoring's warnings and errors.
using TIfoAuthoringLog = std::function<void(TSeverity Severity, const QString& Text)>;

// The DVD limits the authoring refuses to break.
constexpr int MaxDiscTitles = 99;
constexpr int MaxTitleChapters = 99;
constexpr int MaxTitleCells = 255;

// Writes the navigation files into Folder (the VIDEO_TS folder). TitleSets
// holds one collection per title set in disc order; Menus, when not empty,
// holds the menu VOB's collection first (only that one is read), and then
// Parameters->MenuLayout must describe its pages. Parameters null means
// DefaultIfoParameters().
//
// Returns false after logging why when the list is empty, when the disc would
// break a DVD limit (more than 99 titles, chapters or 255 cells in a title, a
// first-play chain that does not fit its sector), when a collection does not
// match its VOB files, or when a file cannot be written. The limits are all
// checked before the first file is written.
bool WriteIfoFiles(const QString& Folder, std::span<const TVobuCollection* const> TitleSets,
                   std::span<const TVobuCollection* const> Menus, const TIfoParametersContext* Parameters,
                   const TIfoAuthoringLog& Log = {});

// Keeps at most MaxTitleChapters chapter marks in List, since every mark
// becomes a cell and a chapter of the title; the marks after the 99th are
// dropped with a warning that names the title (1-based). Call it before the
// title set is transcoded. Returns the number of marks dropped.
int LimitChapterMarks(TUserChapterList& List, int Title, const TIfoAuthoringLog& Log = {});
// The same for the marks of all files of one title (null entries are skipped),
// in play order: marks are dropped from the end of the title, and every list
// keeps its first mark, since each file starts a cell of its own.
int LimitTitleChapterMarks(std::span<TUserChapterList* const> Lists, int Title, const TIfoAuthoringLog& Log = {});
