#pragma once
// The project: the titles the user lines up before a Build, each with its sources,
// streams, chapter marks and external subtitle files, and the DVD menu options.
// Every published property (Q_PROPERTY), in declaration order, is also the content
// of the project file; the property names are its element names.
//
// Collections own their items. Setting a collection- or font-typed property copies
// the value into the object already owned; it never replaces that object, so the
// tree and the Build can keep pointers to it.

#include "Graphics.h"
#include "PersistedValues.h"
#include "SttFile.h"
#include "U_FileCluster.h"

#include <QObject>
#include <QString>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct AVStream;

// What the project file's walker sees of a collection: items that are objects with
// published properties, made one at a time while a file is read.
class IPersistentList {
public:
  virtual ~IPersistentList() = default;
  virtual int ListCount() const = 0;
  virtual QObject* ListItem(int Index) const = 0;
  virtual QObject* ListAdd() = 0;
  virtual void ListClear() = 0;
  // The most items a file may give this list; the rest are dropped (and counted).
  virtual int ListReadLimit() const { return INT_MAX; }
  // Called when a file has given the list all its items.
  virtual void ListLoaded() {}
};

class TCollection;

enum class TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class TCollectionItem : public QObject {
  Q_OBJECT
public:
  explicit TCollectionItem(TCollection* Collection);
  ~TCollectionItem() override;

  TCollection* Collection() const { return FCollection; }
  // The position in the collection; -1 outside one.
  int Index() const;

  // Copies Source into this item: by default Source.AssignTo(*this).
  virtual void Assign(const TCollectionItem& Source);
  // Copies this item into Dest; by default nothing.
  virtual void AssignTo(TCollectionItem& Dest) const;

private:
  friend class TCollection;
  TCollection* FCollection;
};

class TCollection : public QObject, public IPersistentList {
  Q_OBJECT
public:
  TCollection();
  ~TCollection() override;

  int Count() const { return static_cast<int>(FItems.size()); }
  // Null outside 0 .. Count - 1.
  TCollectionItem* GetItem(int Index) const;
  TCollectionItem* Add();
  // Index outside the items: nothing.
  void Delete(int Index);
  // Removes the items from the last to the first, each with its notification.
  void Clear();
  // Clear, then one new item per item of Source, each assigned from it.
  void Assign(const TCollection& Source);
  // Moves every item of Source to the end of this collection (Source ends empty).
  // Items keep their identity; nothing is copied.
  void TakeItemsFrom(TCollection& Source);

  int ListCount() const override { return Count(); }
  QObject* ListItem(int Index) const override { return GetItem(Index); }
  QObject* ListAdd() override { return Add(); }
  void ListClear() override { Clear(); }

protected:
  virtual std::unique_ptr<TCollectionItem> NewItem() = 0;
  virtual void Notify(TCollectionItem* Item, TCollectionNotification Action);

private:
  std::vector<std::unique_ptr<TCollectionItem>> FItems;
};

// A collection that belongs to an object (a title).
class TOwnedCollection : public TCollection {
  Q_OBJECT
public:
  explicit TOwnedCollection(QObject* Owner) : FOwner(Owner) {}
  QObject* Owner() const { return FOwner; }

private:
  QObject* FOwner;
};

// A TFileCluster as the walker sees it: a list of its parts (FileName, FileSize,
// Cluster_offset). Nothing else of the cluster (its Path) is stored. Reading a file
// recomputes the offsets from the sizes, so the parts always tile the source.
class TFileClusterItems : public QObject, public IPersistentList {
  Q_OBJECT
public:
  static constexpr int MaxParts = 1000;
  explicit TFileClusterItems(TFileCluster& Cluster) : FCluster(Cluster) {}

  int ListCount() const override { return FCluster.Count(); }
  QObject* ListItem(int Index) const override;
  QObject* ListAdd() override { return FCluster.Add(); }
  void ListClear() override { FCluster.Clear(); }
  int ListReadLimit() const override { return MaxParts; }
  void ListLoaded() override;

private:
  TFileCluster& FCluster;
};

// One source of a title: its part files and what the probe found.
class TAvFileCluster : public TCollectionItem {
  Q_OBJECT
  Q_PROPERTY(TFileClusterItems* Cluster READ ClusterItems)
  Q_PROPERTY(qint64 start_Pts READ start_Pts WRITE Setstart_Pts)
  Q_PROPERTY(qint64 start_Dts READ start_Dts WRITE Setstart_Dts)
  Q_PROPERTY(bool Sync_Ok READ Sync_Ok WRITE SetSync_Ok)
  Q_PROPERTY(int GroupID READ GroupID WRITE SetGroupID)
  Q_PROPERTY(int GroupIndex READ GroupIndex WRITE SetGroupIndex)
  Q_PROPERTY(qint64 duration_from_file READ duration_from_file WRITE Setduration_from_file)
  Q_PROPERTY(qint64 duration_from_user READ duration_from_user WRITE Setduration_from_user)

public:
  explicit TAvFileCluster(TCollection* Collection);
  ~TAvFileCluster() override;

  // From another TAvFileCluster all eleven values; anything else is ignored.
  void Assign(const TCollectionItem& Source) override;

  TFileCluster& Cluster() { return FCluster; }
  const TFileCluster& Cluster() const { return FCluster; }
  TFileClusterItems* ClusterItems() const { return FClusterItems.get(); }

  // Times are kept within the engine's bounds (BoundSourceTime), so sums of them
  // cannot overflow whatever a file held.
  qint64 start_Pts() const { return FStartPts; }
  void Setstart_Pts(qint64 V);
  qint64 start_Dts() const { return FStartDts; }
  void Setstart_Dts(qint64 V);
  bool Sync_Ok() const { return FSyncOk; }
  void SetSync_Ok(bool V) { FSyncOk = V; }
  int GroupID() const { return FGroupID; }
  void SetGroupID(int V) { FGroupID = V; }
  int GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int V) { FGroupIndex = V; }
  qint64 duration_from_file() const { return FDurationFromFile; }
  void Setduration_from_file(qint64 V);
  qint64 duration_from_user() const { return FDurationFromUser; }
  void Setduration_from_user(qint64 V);

  // duration_from_user in days.
  double DurationAsDateTime() const;

  // Not stored: set when the title is made from a probed source.
  float AspectRatio = 0;
  QString FileTypeName;
  float FrameRate = 0;

private:
  TFileCluster FCluster;
  std::unique_ptr<TFileClusterItems> FClusterItems;
  qint64 FStartPts = 0;
  qint64 FStartDts = 0;
  bool FSyncOk = false;
  int FGroupID = 0;
  int FGroupIndex = 0;
  qint64 FDurationFromFile = 0;
  qint64 FDurationFromUser = 0;
};

class TAvFileSet : public TOwnedCollection {
  Q_OBJECT
public:
  // A title has one source; a file may not give more than this many.
  static constexpr int MaxSources = 16;
  explicit TAvFileSet(QObject* Owner) : TOwnedCollection(Owner) {}
  TAvFileCluster* Items(int Index) const { return static_cast<TAvFileCluster*>(GetItem(Index)); }
  TAvFileCluster* Add() { return static_cast<TAvFileCluster*>(TCollection::Add()); }
  int ListReadLimit() const override { return MaxSources; }

protected:
  std::unique_ptr<TCollectionItem> NewItem() override;
};

namespace VTHelper {
Q_NAMESPACE
// The codec library's media type plus one; types beyond subtitles (attachments)
// count as data.
enum EStreamType { ST_UNKNOWN = 0, ST_VIDEO = 1, ST_AUDIO = 2, ST_DATA = 3, ST_SUBTITLE = 4 };
Q_ENUM_NS(EStreamType)
}  // namespace VTHelper
using VTHelper::EStreamType;
using VTHelper::ST_UNKNOWN;
using VTHelper::ST_VIDEO;
using VTHelper::ST_AUDIO;
using VTHelper::ST_DATA;
using VTHelper::ST_SUBTITLE;

// The stream type of a codec library media type (AVMediaType as an integer).
EStreamType StreamTypeOfMediaType(int MediaType);

// One stream of a title's source.
class Tsegment_stream : public TCollectionItem {
  Q_OBJECT
  Q_PROPERTY(bool discard READ discard WRITE Setdiscard)
  Q_PROPERTY(int stream_index READ stream_index WRITE Setstream_index)
  Q_PROPERTY(int file_index READ file_index WRITE Setfile_index)
  Q_PROPERTY(QString description READ description WRITE Setdescription)
  Q_PROPERTY(VTHelper::EStreamType stream_type READ stream_type WRITE Setstream_type)
  Q_PROPERTY(QString language READ language WRITE Setlanguage)
  Q_PROPERTY(qint64 delay READ delay WRITE Setdelay)
  Q_PROPERTY(qint64 Pts_Offset READ Pts_Offset WRITE SetPts_Offset)
  Q_PROPERTY(qint64 Dts_Offset READ Dts_Offset WRITE SetDts_Offset)
  Q_PROPERTY(qint64 Relative_start_time READ Relative_start_time WRITE SetRelative_start_time)
  Q_PROPERTY(qint64 Relative_end_time READ Relative_end_time WRITE SetRelative_end_time)

public:
  explicit Tsegment_stream(TCollection* Collection) : TCollectionItem(Collection) {}
  void AssignTo(TCollectionItem& Dest) const override;

  bool discard() const { return FDiscard; }
  void Setdiscard(bool V) { FDiscard = V; }
  int stream_index() const { return FStreamIndex; }
  void Setstream_index(int V) { FStreamIndex = V; }
  int file_index() const { return FFileIndex; }
  void Setfile_index(int V) { FFileIndex = V; }
  QString description() const { return FDescription; }
  void Setdescription(const QString& V) { FDescription = V; }
  EStreamType stream_type() const { return FStreamType; }
  // A value outside the type reads as ST_DATA.
  void Setstream_type(EStreamType V);
  QString language() const { return FLanguage; }
  // A text that is no two-letter DVD language code reads as "".
  void Setlanguage(const QString& V);
  // Times are kept within the engine's bounds (BoundSourceTime).
  qint64 delay() const { return FDelay; }
  void Setdelay(qint64 V);
  qint64 Pts_Offset() const { return FPtsOffset; }
  void SetPts_Offset(qint64 V);
  qint64 Dts_Offset() const { return FDtsOffset; }
  void SetDts_Offset(qint64 V);
  qint64 Relative_start_time() const { return FRelativeStart; }
  void SetRelative_start_time(qint64 V);
  qint64 Relative_end_time() const { return FRelativeEnd; }
  void SetRelative_end_time(qint64 V);

private:
  bool FDiscard = false;
  int FStreamIndex = 0;
  int FFileIndex = 0;
  QString FDescription;
  EStreamType FStreamType = ST_UNKNOWN;
  QString FLanguage;
  qint64 FDelay = 0;
  qint64 FPtsOffset = 0;
  qint64 FDtsOffset = 0;
  qint64 FRelativeStart = 0;
  qint64 FRelativeEnd = 0;
};

class Tsegment_stream_collection : public TOwnedCollection {
  Q_OBJECT
public:
  // The engine's MaxStreams: a source gives no more.
  static constexpr int MaxStreams = 100;
  explicit Tsegment_stream_collection(QObject* Owner) : TOwnedCollection(Owner) {}
  Tsegment_stream* Items(int Index) const { return static_cast<Tsegment_stream*>(GetItem(Index)); }
  Tsegment_stream* Add() { return static_cast<Tsegment_stream*>(TCollection::Add()); }
  // A new item for a probed stream: its index, Language, the codec library's
  // description of its codec and its type; every other value 0 or False.
  Tsegment_stream* AddStream(const AVStream* Stream, const QString& Language);
  int ListReadLimit() const override { return MaxStreams; }

protected:
  std::unique_ptr<TCollectionItem> NewItem() override;
};

// One chapter mark, in milliseconds from the start of the title.
class Tchapter : public TCollectionItem {
  Q_OBJECT
  Q_PROPERTY(qint64 start READ start WRITE Setstart)
public:
  explicit Tchapter(TCollection* Collection) : TCollectionItem(Collection) {}
  void AssignTo(TCollectionItem& Dest) const override;

  qint64 start() const { return FStart; }
  void Setstart(qint64 V);
  // In days.
  double StartAsDateTime() const;
  qint64 Minutes() const;
  qint64 Seconds() const;

private:
  qint64 FStart = 0;
};

// The chapter marks of a title. Besides the items, in the order they were added, it
// keeps a view of the same marks sorted by start (ties in the order of adding),
// which the tree and the Build read.
class TChapter_collection : public TOwnedCollection {
  Q_OBJECT
public:
  static constexpr int MaxChapters = 1000;
  explicit TChapter_collection(QObject* Owner) : TOwnedCollection(Owner) {}
  ~TChapter_collection() override;

  Tchapter* Items(int Index) const { return static_cast<Tchapter*>(GetItem(Index)); }
  // A start of 0 or less adds nothing (null).
  Tchapter* AddChapter(qint64 Start);
  // The Index-th mark of the sorted view gets Start; an Index outside the view
  // changes nothing.
  void ChangeStart(int Index, qint64 Start);
  // Count marks, Interval apart, after the last mark of the sorted view (or 0).
  // Count or Interval of 0 or less adds nothing.
  void AddEvery(int Count, qint64 Interval);
  // Null outside the view.
  Tchapter* SortedItems(int Index) const;
  // Sorts the view again (stable, by start).
  void SortView();
  // Copies Source's marks and sorts the view.
  void Assign(const TChapter_collection& Source);

  int ListReadLimit() const override { return MaxChapters; }
  // Marks at 0 or before, which AddChapter refuses, are dropped; the view is sorted.
  void ListLoaded() override;

  // The tree's node of the title's chapter group (set by the tree; not stored).
  void* TreeNode = nullptr;

protected:
  std::unique_ptr<TCollectionItem> NewItem() override;
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override;

private:
  // The same marks as the items, not owned.
  std::vector<Tchapter*> FSorted;
};

// One external subtitle file of a title. Its properties read and write the
// subtitle file it owns, which has no frame list, so setting the file name loads
// the file at once (to learn its streams).
class TExternal_Subt : public TCollectionItem {
  Q_OBJECT
  Q_PROPERTY(QString filename READ filename WRITE Setfilename)
  Q_PROPERTY(QString language READ language WRITE Setlanguage)
  Q_PROPERTY(TFont* Font READ Font WRITE SetFont)
  Q_PROPERTY(TByteValue Relative_position READ Relative_position WRITE SetRelative_position)
  Q_PROPERTY(TColor outline_color READ outline_color WRITE Setoutline_color)
  Q_PROPERTY(uint code_page READ code_page WRITE Setcode_page)
  Q_PROPERTY(TByteValue line_break READ line_break WRITE Setline_break)
  Q_PROPERTY(QString Discard_Streams READ Discard_Streams WRITE SetDiscard_Streams)

public:
  explicit TExternal_Subt(TCollection* Collection);
  ~TExternal_Subt() override;

  void AssignTo(TCollectionItem& Dest) const override;

  TSttFile& SttFile();
  const TSttFile& SttFile() const;

  QString filename() const;
  void Setfilename(const QString& V);
  // Of the file's first stream; "" when it has none.
  QString language() const;
  void Setlanguage(const QString& V);
  TFont* Font() const;
  void SetFont(TFont* V);
  TByteValue Relative_position() const;
  void SetRelative_position(TByteValue V);
  TColor outline_color() const;
  void Setoutline_color(TColor V);
  uint code_page() const;
  void Setcode_page(uint V);
  TByteValue line_break() const;
  void Setline_break(TByteValue V);
  // One '0' or '1' per stream of the file, stream 0 the last character.
  QString Discard_Streams() const;
  // Missing leading characters mean '0'; extra leading ones are ignored.
  void SetDiscard_Streams(const QString& V);

  // Name is this file: the same file name (without folder, any letter case) for a
  // SubRip file; for a VobSub pair the same name without folder and extension,
  // when Name ends in ".sub" or ".idx".
  bool IsSameFile(const QString& Name) const;
  // The file was recognised and loaded.
  bool IsLoaded() const;

private:
  std::unique_ptr<TSttFile> FSttFile;
  // The name last given, for messages about a file that could not be taken.
  QString FGivenName;
};

class Texternal_subt_collection : public TOwnedCollection {
  Q_OBJECT
public:
  static constexpr int MaxSubtitleFiles = 100;
  explicit Texternal_subt_collection(QObject* Owner) : TOwnedCollection(Owner) {}
  TExternal_Subt* Items(int Index) const { return static_cast<TExternal_Subt*>(GetItem(Index)); }
  TExternal_Subt* Add() { return static_cast<TExternal_Subt*>(TCollection::Add()); }
  bool ContainsFile(const QString& Name) const;
  int ListReadLimit() const override { return MaxSubtitleFiles; }

  // The tree's node of the title's subtitle group (set by the tree; not stored).
  void* TreeNode = nullptr;

protected:
  std::unique_ptr<TCollectionItem> NewItem() override;
};

// One title.
class TVideoSegmentstorage : public TCollectionItem {
  Q_OBJECT
  Q_PROPERTY(QString friendly_name READ friendly_name WRITE Setfriendly_name)
  Q_PROPERTY(TAvFileSet* FileSet READ FileSet WRITE SetFileSet)
  Q_PROPERTY(Tsegment_stream_collection* Streams READ Streams WRITE SetStreams)
  Q_PROPERTY(TChapter_collection* Chapters READ Chapters WRITE SetChapters)
  Q_PROPERTY(Texternal_subt_collection* External_Subts READ External_Subts WRITE SetExternal_Subts)

public:
  explicit TVideoSegmentstorage(TCollection* Collection);
  ~TVideoSegmentstorage() override;

  // Copies every value into another title (its sources, streams, chapters and
  // subtitle files).
  void AssignTo(TCollectionItem& Dest) const override;

  QString friendly_name() const { return FFriendlyName; }
  void Setfriendly_name(const QString& V) { FFriendlyName = V; }
  TAvFileSet* FileSet() const { return FFileSet.get(); }
  void SetFileSet(TAvFileSet* V);
  Tsegment_stream_collection* Streams() const { return FStreams.get(); }
  void SetStreams(Tsegment_stream_collection* V);
  TChapter_collection* Chapters() const { return FChapters.get(); }
  void SetChapters(TChapter_collection* V);
  Texternal_subt_collection* External_Subts() const { return FExternalSubts.get(); }
  void SetExternal_Subts(Texternal_subt_collection* V);

  // The N-th (from 0) audio stream; null when there are fewer.
  Tsegment_stream* GetAudioStream(int N) const;
  int AudioStreamCount() const;

private:
  QString FFriendlyName;
  std::unique_ptr<TAvFileSet> FFileSet;
  std::unique_ptr<Tsegment_stream_collection> FStreams;
  std::unique_ptr<TChapter_collection> FChapters;
  std::unique_ptr<Texternal_subt_collection> FExternalSubts;
};

// The project's titles. The callers keep it to MaxTitles.
class TVideo_segments_collection : public TCollection {
  Q_OBJECT
  Q_PROPERTY(QString Project_Name READ GetProject_Name WRITE SetProject_Name)

public:
  static constexpr int MaxTitles = 64;
  TVideo_segments_collection();
  ~TVideo_segments_collection() override;

  TVideoSegmentstorage* Items(int Index) const { return static_cast<TVideoSegmentstorage*>(GetItem(Index)); }
  TVideoSegmentstorage* Add() { return static_cast<TVideoSegmentstorage*>(TCollection::Add()); }

  // The stored name; else the first part file of the first title's first source,
  // without folder and extension, trimmed; else "New Project".
  QString GetProject_Name() const;
  void SetProject_Name(const QString& V) { FProjectName = V; }
  // The stored name alone (empty when none).
  QString StoredProject_Name() const { return FProjectName; }

protected:
  std::unique_ptr<TCollectionItem> NewItem() override;
  // The last title leaving forgets the stored name.
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override;

private:
  QString FProjectName;
};

// The DVD menu options.
class TMenuStorage : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool present READ present WRITE Setpresent)
  Q_PROPERTY(bool auto_play READ auto_play WRITE Setauto_play)
  Q_PROPERTY(bool loop_playback READ loop_playback WRITE Setloop_playback)
  Q_PROPERTY(bool sequential_play READ sequential_play WRITE Setsequential_play)
  Q_PROPERTY(QString title READ title WRITE Settitle)
  Q_PROPERTY(QString background READ background WRITE Setbackground)
  Q_PROPERTY(TByteValue entries_per_pages READ entries_per_pages WRITE Setentries_per_pages)
  Q_PROPERTY(TFont* Items_Font READ Items_Font WRITE SetItems_Font)
  Q_PROPERTY(TFont* Title_Font READ Title_Font WRITE SetTitle_Font)
  Q_PROPERTY(TColor buttons_normal_color READ buttons_normal_color WRITE Setbuttons_normal_color)
  Q_PROPERTY(TColor buttons_selected_color READ buttons_selected_color WRITE Setbuttons_selected_color)
  Q_PROPERTY(TColor buttons_action_color READ buttons_action_color WRITE Setbuttons_action_color)

public:
  // Title buttons per menu page, as the settings and the options dialog keep them.
  static constexpr int MinEntriesPerPage = 1;
  static constexpr int MaxEntriesPerPage = 10;

  explicit TMenuStorage(QObject* Parent = nullptr);
  ~TMenuStorage() override;

  void LoadDefaults();
  // Every property of Source (through the setters, so OnChange fires on a change).
  void Assign(const TMenuStorage& Source);

  bool present() const { return FPresent; }
  void Setpresent(bool V);
  bool auto_play() const { return FAutoPlay; }
  void Setauto_play(bool V) { FAutoPlay = V; }
  bool loop_playback() const { return FLoopPlayback; }
  void Setloop_playback(bool V) { FLoopPlayback = V; }
  bool sequential_play() const { return FSequentialPlay; }
  void Setsequential_play(bool V) { FSequentialPlay = V; }
  QString title() const { return FTitle; }
  void Settitle(const QString& V) { FTitle = V; }
  QString background() const { return FBackground; }
  void Setbackground(const QString& V) { FBackground = V; }
  TByteValue entries_per_pages() const { return FEntriesPerPages; }
  // Kept to MinEntriesPerPage .. MaxEntriesPerPage.
  void Setentries_per_pages(TByteValue V);
  TFont* Items_Font() const { return FItemsFont.get(); }
  void SetItems_Font(TFont* V);
  TFont* Title_Font() const { return FTitleFont.get(); }
  void SetTitle_Font(TFont* V);
  TColor buttons_normal_color() const { return FNormalColor; }
  void Setbuttons_normal_color(TColor V) { FNormalColor = V; }
  TColor buttons_selected_color() const { return FSelectedColor; }
  void Setbuttons_selected_color(TColor V) { FSelectedColor = V; }
  TColor buttons_action_color() const { return FActionColor; }
  void Setbuttons_action_color(TColor V) { FActionColor = V; }

  // Fired when present or entries_per_pages really changes; not stored.
  std::function<void(TMenuStorage* Sender)> OnChange;

private:
  void Changed();

  bool FPresent = true;
  bool FAutoPlay = true;
  bool FLoopPlayback = true;
  bool FSequentialPlay = true;
  QString FTitle;
  QString FBackground;
  TByteValue FEntriesPerPages = TByteValue(4);
  std::unique_ptr<TFont> FItemsFont;
  std::unique_ptr<TFont> FTitleFont;
  TColor FNormalColor = clYellow;
  TColor FSelectedColor = clRed;
  TColor FActionColor = clBlue;
};
