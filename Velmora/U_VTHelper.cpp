/*
 * Keeps the project in memory as nested collections that own their items, plus a separate object
 * for the menu options. Add, Delete, Clear and TakeItemsFrom announce their changes through
 * Notify, which the chapter marks use to maintain a sorted view and the titles use to drop the
 * project name. Notify runs after an item has been added but before one is removed, and those
 * handlers depend on that order. Copying goes down the tree: a collection empties itself, adds
 * blank items and lets each assign itself from its counterpart. After a project file has been
 * read, ListLoaded recomputes or discards values that the file may have got wrong.
 */
#include "U_VTHelper.h"

#include "U_IFO_Languages.h"
#include "source/Av_input_file.h"

#include <QFileInfo>

#include <algorithm>

// ---------------------------------------------------------------------------
// Collections

TCollectionItem::TCollectionItem(TCollection* Collection) : FCollection(Collection) {}

TCollectionItem::~TCollectionItem() = default;

// The position is searched for by address and not stored, so Delete and TakeItemsFrom need not
// renumber the items that remain.
int TCollectionItem::Index() const {
  if (!FCollection) return -1;
  for (int I = 0; I < FCollection->Count(); ++I)
    if (FCollection->GetItem(I) == this) return I;
  return -1;
}

// The source does the copying, because its AssignTo knows which fields it has. A derived item
// therefore overrides AssignTo, or, like TAvFileCluster, replaces Assign itself.
void TCollectionItem::Assign(const TCollectionItem& Source) {
  if (&Source != this) Source.AssignTo(*this);
}

void TCollectionItem::AssignTo(TCollectionItem&) const {}

TCollection::TCollection() = default;

TCollection::~TCollection() {
  // Items go without notifications: the collection is already half gone.
  FItems.clear();
}

TCollectionItem* TCollection::GetItem(int Index) const {
  if (Index < 0 || Index >= Count()) return nullptr;
  return FItems[static_cast<std::size_t>(Index)].get();
}

TCollectionItem* TCollection::Add() {
  FItems.push_back(NewItem());
  TCollectionItem* Item = FItems.back().get();
  // The item is already counted here but still has its default values. A handler must not rely on
  // them: a new chapter mark, for instance, still has start 0.
  Notify(Item, TCollectionNotification::cnAdded);
  return Item;
}

void TCollection::Delete(int Index) {
  TCollectionItem* Item = GetItem(Index);
  if (!Item) return;
  // Told before the erase, so the handler gets a live item and Count still includes it.
  Notify(Item, TCollectionNotification::cnDeleting);
  FItems.erase(FItems.begin() + Index);
}

void TCollection::Clear() {
  while (!FItems.empty()) Delete(Count() - 1);
}

void TCollection::Assign(const TCollection& Source) {
  if (&Source == this) return;
  Clear();
  // The virtual Assign of the new item copies the values, after Add has already sent cnAdded.
  // Whatever depends on those values, such as a sort order, has to be brought up to date after
  // this loop.
  for (int I = 0; I < Source.Count(); ++I) Add()->Assign(*Source.GetItem(I));
}

// Both collections must hold the same item type, since their Items methods cast without a check.
// Pointers to the items stay valid because only the ownership moves.
void TCollection::TakeItemsFrom(TCollection& Source) {
  if (&Source == this) return;
  while (Source.Count() > 0) {
    TCollectionItem* Item = Source.GetItem(0);
    Source.Notify(Item, TCollectionNotification::cnExtracting);
    std::unique_ptr<TCollectionItem> Owned = std::move(Source.FItems.front());
    Source.FItems.erase(Source.FItems.begin());
    // The new owner is set before cnAdded goes out, so a handler that asks the item for its
    // Collection gets this one.
    Owned->FCollection = this;
    FItems.push_back(std::move(Owned));
    Notify(Item, TCollectionNotification::cnAdded);
  }
}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

// ---------------------------------------------------------------------------
// Sources

QObject* TFileClusterItems::ListItem(int Index) const {
  if (Index < 0 || Index >= FCluster.Count()) return nullptr;
  return FCluster.Items(Index);
}

void TFileClusterItems::ListLoaded() {
  // Each part starts where the one before ends; a stored offset is not believed.
  std::int64_t Offset = 0;
  for (int I = 0; I < FCluster.Count(); ++I) {
    TFileAtom* Part = FCluster.Items(I);
    Part->SetCluster_offset(Offset);
    // A negative size counts as 0. Sizes 100, -5 and 50 give the offsets 0, 100 and 100.
    const std::int64_t Size = std::max<std::int64_t>(Part->FileSize(), 0);
    // The room left is compared before adding, because the sum itself could overflow; past the
    // limit the offset stays at INT64_MAX.
    Offset = Size > INT64_MAX - Offset ? INT64_MAX : Offset + Size;
  }
}

TAvFileCluster::TAvFileCluster(TCollection* Collection)
    : TCollectionItem(Collection), FClusterItems(std::make_unique<TFileClusterItems>(FCluster)) {}

TAvFileCluster::~TAvFileCluster() = default;

void TAvFileCluster::Assign(const TCollectionItem& Source) {
  const auto* S = qobject_cast<const TAvFileCluster*>(&Source);
  if (!S || S == this) return;
  // The parts are copied into the existing cluster, so the reference held by FClusterItems stays
  // good.
  FCluster.Assign(S->FCluster);
  FGroupID = S->FGroupID;
  FGroupIndex = S->FGroupIndex;
  FDurationFromUser = S->FDurationFromUser;
  FDurationFromFile = S->FDurationFromFile;
  AspectRatio = S->AspectRatio;
  FileTypeName = S->FileTypeName;
  FrameRate = S->FrameRate;
  FStartDts = S->FStartDts;
  FStartPts = S->FStartPts;
  FSyncOk = S->FSyncOk;
}

void TAvFileCluster::Setstart_Pts(qint64 V) { FStartPts = BoundSourceTime(V); }
void TAvFileCluster::Setstart_Dts(qint64 V) { FStartDts = BoundSourceTime(V); }
void TAvFileCluster::Setduration_from_file(qint64 V) { FDurationFromFile = BoundSourceTime(V); }
void TAvFileCluster::Setduration_from_user(qint64 V) { FDurationFromUser = BoundSourceTime(V); }

double TAvFileCluster::DurationAsDateTime() const {
  // Microseconds to days: 86400 seconds times 1000000. A duration of 43200000000 gives 0.5.
  return static_cast<double>(FDurationFromUser) / 86400000000.0;
}

std::unique_ptr<TCollectionItem> TAvFileSet::NewItem() { return std::make_unique<TAvFileCluster>(this); }

// ---------------------------------------------------------------------------
// Streams

EStreamType StreamTypeOfMediaType(int MediaType) {
  // Adding one to the media type would give the same results up to subtitles, but would turn an
  // attachment into 5, which is outside EStreamType.
  switch (MediaType) {
    case AVMEDIA_TYPE_VIDEO: return ST_VIDEO;
    case AVMEDIA_TYPE_AUDIO: return ST_AUDIO;
    case AVMEDIA_TYPE_DATA: return ST_DATA;
    case AVMEDIA_TYPE_SUBTITLE: return ST_SUBTITLE;
    case AVMEDIA_TYPE_UNKNOWN: return ST_UNKNOWN;
    default: return ST_DATA;  // attachments and anything newer
  }
}

// The fields are copied directly, as the setters have already bounded them in the source. The
// collection pointer is left alone: Dest stays where it is.
void Tsegment_stream::AssignTo(TCollectionItem& Dest) const {
  auto* D = qobject_cast<Tsegment_stream*>(&Dest);
  if (!D) return;
  D->FDiscard = FDiscard;
  D->FStreamIndex = FStreamIndex;
  D->FFileIndex = FFileIndex;
  D->FDescription = FDescription;
  D->FStreamType = FStreamType;
  D->FLanguage = FLanguage;
  D->FDelay = FDelay;
  D->FPtsOffset = FPtsOffset;
  D->FDtsOffset = FDtsOffset;
  D->FRelativeStart = FRelativeStart;
  D->FRelativeEnd = FRelativeEnd;
}

void Tsegment_stream::Setstream_type(EStreamType V) {
  // A number read from a file can be outside the enumeration; 7, for example, becomes ST_DATA and
  // not ST_UNKNOWN.
  FStreamType = V >= ST_UNKNOWN && V <= ST_SUBTITLE ? V : ST_DATA;
}

// What is kept is the code text of the table entry found, not V as it was given.
void Tsegment_stream::Setlanguage(const QString& V) { FLanguage = FindDVDLanguageByCode(V)->CodeText(); }

void Tsegment_stream::Setdelay(qint64 V) { FDelay = BoundSourceTime(V); }
void Tsegment_stream::SetPts_Offset(qint64 V) { FPtsOffset = BoundSourceTime(V); }
void Tsegment_stream::SetDts_Offset(qint64 V) { FDtsOffset = BoundSourceTime(V); }
void Tsegment_stream::SetRelative_start_time(qint64 V) { FRelativeStart = BoundSourceTime(V); }
void Tsegment_stream::SetRelative_end_time(qint64 V) { FRelativeEnd = BoundSourceTime(V); }

Tsegment_stream* Tsegment_stream_collection::AddStream(const AVStream* Stream, const QString& Language) {
  Tsegment_stream* S = Add();
  // Without a stream the caller still gets an item, already in the collection, with its default
  // values.
  if (!Stream) return S;
  S->Setstream_index(Stream->index);
  S->Setlanguage(Language);
  S->Setdescription(AvStreamDescription(Stream));
  S->Setstream_type(StreamTypeOfMediaType(Stream->codecpar ? Stream->codecpar->codec_type : AVMEDIA_TYPE_UNKNOWN));
  return S;
}

std::unique_ptr<TCollectionItem> Tsegment_stream_collection::NewItem() {
  return std::make_unique<Tsegment_stream>(this);
}

// ---------------------------------------------------------------------------
// Chapters

void Tchapter::AssignTo(TCollectionItem& Dest) const {
  if (auto* D = qobject_cast<Tchapter*>(&Dest)) D->FStart = FStart;
}

void Tchapter::Setstart(qint64 V) { FStart = BoundSourceTime(V); }

double Tchapter::StartAsDateTime() const { return static_cast<double>(FStart) / 86400000.0; }
// Minutes are not wrapped into hours: a start of 3725000 gives 62 minutes, and the 5000 ms left
// over give 5 seconds.
qint64 Tchapter::Minutes() const { return FStart / 60000; }
qint64 Tchapter::Seconds() const { return (FStart % 60000) / 1000; }

TChapter_collection::~TChapter_collection() {
  // The view goes while its marks still exist. The base destructor frees them afterwards without a
  // notification that could remove them from the view.
  FSorted.clear();
}

Tchapter* TChapter_collection::AddChapter(qint64 Start) {
  if (Start <= 0) return nullptr;
  // Add has already put the mark at the end of the view, through Notify, with start 0. The sort
  // must therefore follow Setstart.
  auto* C = static_cast<Tchapter*>(Add());
  C->Setstart(Start);
  SortView();
  return C;
}

void TChapter_collection::ChangeStart(int Index, qint64 Start) {
  // Index refers to the sorted view, not to the order of adding. After the sort the mark may have
  // another index, so an index the caller kept may then name a different mark.
  Tchapter* C = SortedItems(Index);
  if (!C) return;
  C->Setstart(Start);
  SortView();
}

void TChapter_collection::AddEvery(int Count, qint64 Interval) {
  if (Count <= 0 || Interval <= 0) return;
  // The last mark of the view is the latest one. With it at 60000, a Count of 3 and an Interval of
  // 300000 add 360000, 660000 and 960000.
  qint64 T = FSorted.empty() ? 0 : FSorted.back()->start();
  for (int I = 0; I < Count; ++I) {
    // The marks stay within the model's time bounds; a mark at the bound would only
    // repeat.
    if (Interval > kMaxSourceTime - T) break;
    T += Interval;
    AddChapter(T);
  }
}

Tchapter* TChapter_collection::SortedItems(int Index) const {
  if (Index < 0 || Index >= static_cast<int>(FSorted.size())) return nullptr;
  return FSorted[static_cast<std::size_t>(Index)];
}

void TChapter_collection::SortView() {
  // Only the pointers in the view move; the items keep the order of adding. Any change to a start
  // must be followed by this call, or SortedItems gives a stale order.
  std::stable_sort(FSorted.begin(), FSorted.end(),
                   [](const Tchapter* A, const Tchapter* B) { return A->start() < B->start(); });
}

// This hides the base Assign, which is not virtual. A call through a TCollection reference would
// copy the marks but leave the view in the order of adding.
void TChapter_collection::Assign(const TChapter_collection& Source) {
  TCollection::Assign(Source);
  SortView();
}

void TChapter_collection::ListLoaded() {
  // From the last to the first, because Delete shifts the later items down and a forward loop
  // would skip the one after each deletion.
  for (int I = Count() - 1; I >= 0; --I)
    if (Items(I)->start() <= 0) Delete(I);
  SortView();
}

std::unique_ptr<TCollectionItem> TChapter_collection::NewItem() { return std::make_unique<Tchapter>(this); }

// An added mark goes to the end unsorted, since its start is not known yet. A leaving mark is
// found by its address, so another mark with the same start stays in the view.
void TChapter_collection::Notify(TCollectionItem* Item, TCollectionNotification Action) {
  auto* C = static_cast<Tchapter*>(Item);
  if (Action == TCollectionNotification::cnAdded)
    FSorted.push_back(C);
  else
    std::erase(FSorted, C);
}

// ---------------------------------------------------------------------------
// External subtitle files

bool Texternal_subt_collection::ContainsFile(const QString& Name) const {
  for (int I = 0; I < Count(); ++I)
    if (Items(I)->IsSameFile(Name)) return true;
  return false;
}

std::unique_ptr<TCollectionItem> Texternal_subt_collection::NewItem() {
  return std::make_unique<TExternal_Subt>(this);
}

// ---------------------------------------------------------------------------
// Titles

TVideoSegmentstorage::TVideoSegmentstorage(TCollection* Collection)
    : TCollectionItem(Collection),
      FFileSet(std::make_unique<TAvFileSet>(this)),
      FStreams(std::make_unique<Tsegment_stream_collection>(this)),
      FChapters(std::make_unique<TChapter_collection>(this)),
      FExternalSubts(std::make_unique<Texternal_subt_collection>(this)) {}

TVideoSegmentstorage::~TVideoSegmentstorage() = default;

// The collections of Dest stay the same objects, but their items are replaced, so pointers to its
// old streams, marks or sources must not be kept.
void TVideoSegmentstorage::AssignTo(TCollectionItem& Dest) const {
  auto* D = qobject_cast<TVideoSegmentstorage*>(&Dest);
  if (!D || D == this) return;
  D->FFriendlyName = FFriendlyName;
  D->FFileSet->Assign(*FFileSet);
  D->FStreams->Assign(*FStreams);
  D->FChapters->Assign(*FChapters);
  D->FExternalSubts->Assign(*FExternalSubts);
}

void TVideoSegmentstorage::SetFileSet(TAvFileSet* V) {
  // Null leaves the title as it is, and so does its own collection, which Assign recognises.
  if (V) FFileSet->Assign(*V);
}
void TVideoSegmentstorage::SetStreams(Tsegment_stream_collection* V) {
  if (V) FStreams->Assign(*V);
}
void TVideoSegmentstorage::SetChapters(TChapter_collection* V) {
  if (V) FChapters->Assign(*V);
}
void TVideoSegmentstorage::SetExternal_Subts(Texternal_subt_collection* V) {
  if (V) FExternalSubts->Assign(*V);
}

Tsegment_stream* TVideoSegmentstorage::GetAudioStream(int N) const {
  if (N < 0) return nullptr;
  for (int I = 0; I < FStreams->Count(); ++I) {
    Tsegment_stream* S = FStreams->Items(I);
    // N is counted down on audio streams alone, since the type is tested first. With video, audio,
    // audio and N = 1, the first audio stream lowers N to 0 and the second is returned. Discarded
    // streams count too.
    if (S->stream_type() == ST_AUDIO && N-- == 0) return S;
  }
  return nullptr;
}

int TVideoSegmentstorage::AudioStreamCount() const {
  int N = 0;
  for (int I = 0; I < FStreams->Count(); ++I)
    if (FStreams->Items(I)->stream_type() == ST_AUDIO) ++N;
  return N;
}

TVideo_segments_collection::TVideo_segments_collection() = default;

TVideo_segments_collection::~TVideo_segments_collection() = default;

QString TVideo_segments_collection::GetProject_Name() const {
  if (!FProjectName.isEmpty()) return FProjectName;
  // A title read from a hand-edited file may have no source or no part.
  if (const TVideoSegmentstorage* T = Items(0)) {
    // The name is worked out on each call and not stored, so it follows a change of the first
    // title. Only the last extension is cut off: "film.part1.avi" gives "film.part1".
    if (const TAvFileCluster* Source = T->FileSet()->Items(0); Source && Source->Cluster().Count() > 0)
      return QFileInfo(Source->Cluster().Items(0)->FileName()).completeBaseName().trimmed();
  }
  return QStringLiteral("New Project");
}

std::unique_ptr<TCollectionItem> TVideo_segments_collection::NewItem() {
  return std::make_unique<TVideoSegmentstorage>(this);
}

void TVideo_segments_collection::Notify(TCollectionItem*, TCollectionNotification Action) {
  // A leaving title is still counted, so a Count of 1 means that it is the last. Clear, Assign and
  // being emptied by TakeItemsFrom all end here: a caller who wants to keep the name must read it
  // first.
  if (Action != TCollectionNotification::cnAdded && Count() == 1) FProjectName.clear();
}

// ---------------------------------------------------------------------------
// Menu options

TMenuStorage::TMenuStorage(QObject* Parent)
    : QObject(Parent), FItemsFont(std::make_unique<TFont>()), FTitleFont(std::make_unique<TFont>()) {
  LoadDefaults();
}

TMenuStorage::~TMenuStorage() = default;

// The fields are set directly, so OnChange does not fire for them. The font objects are changed in
// place, and pointers to them stay valid.
void TMenuStorage::LoadDefaults() {
  FPresent = true;
  FAutoPlay = true;
  FLoopPlayback = true;
  FSequentialPlay = true;
  FTitle = QStringLiteral("Menu");
  FBackground = QStringLiteral("Quarn.jpg");
  FEntriesPerPages = TByteValue(4);
  for (TFont* F : {FItemsFont.get(), FTitleFont.get()}) {
    F->SetCharset(DEFAULT_CHARSET);
    F->SetName(QStringLiteral("Tahoma"));
    F->SetOrientation(0);
    F->SetPitch(fpDefault);
    F->SetColor(clWhite);
  }
  FItemsFont->SetSize(18);
  FItemsFont->SetStyle(fsBold);
  FTitleFont->SetSize(24);
  FTitleFont->SetStyle(TFontStyles(fsBold) | fsUnderline);
  FNormalColor = clYellow;
  FSelectedColor = clRed;
  FActionColor = clBlue;
}

void TMenuStorage::Assign(const TMenuStorage& Source) {
  if (&Source == this) return;
  // OnChange can fire here and again for the entries per page. At both moments the fonts and
  // colours are still the old ones, so a handler should not take the copy as complete.
  Setpresent(Source.FPresent);
  FAutoPlay = Source.FAutoPlay;
  FLoopPlayback = Source.FLoopPlayback;
  FSequentialPlay = Source.FSequentialPlay;
  FTitle = Source.FTitle;
  FBackground = Source.FBackground;
  Setentries_per_pages(Source.FEntriesPerPages);
  FItemsFont->Assign(Source.FItemsFont.get());
  FTitleFont->Assign(Source.FTitleFont.get());
  FNormalColor = Source.FNormalColor;
  FSelectedColor = Source.FSelectedColor;
  FActionColor = Source.FActionColor;
}

void TMenuStorage::Setpresent(bool V) {
  if (V == FPresent) return;
  FPresent = V;
  Changed();
}

void TMenuStorage::Setentries_per_pages(TByteValue V) {
  // With no entry per page the menu paging would divide by zero.
  const int N = std::clamp<int>(V, MinEntriesPerPage, MaxEntriesPerPage);
  // The bounded value is compared, not V: with 10 stored, a V of 25 is bounded to 10 and fires
  // nothing.
  if (N == FEntriesPerPages) return;
  FEntriesPerPages = TByteValue(N);
  Changed();
}

void TMenuStorage::SetItems_Font(TFont* V) { FItemsFont->Assign(V); }
void TMenuStorage::SetTitle_Font(TFont* V) { FTitleFont->Assign(V); }

void TMenuStorage::Changed() {
  // Calling an empty std::function would throw, and having no handler is a normal state.
  if (OnChange) OnChange(this);
}
