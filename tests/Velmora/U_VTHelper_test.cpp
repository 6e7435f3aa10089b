// The project model: names, chapters, copies, menu options and streams of a probed
// source.
#include "U_VTHelper.h"

#include "TestSupport.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QFile>
#include <QVariant>

#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

namespace {

// Adds a title whose first file atom carries the name, the shortest structure from which a project
// name can be derived.
TVideoSegmentstorage* AddTitle(TVideo_segments_collection& P, const QString& FirstPart) {
  TVideoSegmentstorage* T = P.Add();
  T->FileSet()->Add()->Cluster().Add()->SetFileName(FirstPart);
  return T;
}

// Reads up to the first null, so it relies on SortedItems giving null just past the end of the
// view.
std::vector<qint64> SortedStarts(const TChapter_collection& C) {
  std::vector<qint64> V;
  for (int I = 0; Tchapter* Ch = C.SortedItems(I); ++I) V.push_back(Ch->start());
  return V;
}

// Goes through the items in the order they were added, as opposed to the sorted view.
std::vector<qint64> ItemStarts(const TChapter_collection& C) {
  std::vector<qint64> V;
  for (int I = 0; I < C.Count(); ++I) V.push_back(C.Items(I)->start());
  return V;
}

}  // namespace

TEST(ProjectModel, ProjectName) {
  // Each case builds a fresh collection, so a stored name cannot carry over to the next.
  struct Case {
    const char* What;
    std::function<void(TVideo_segments_collection&)> Build;
    const char* Expected;
  };
  const Case Cases[] = {
      {"empty", [](auto&) {}, "New Project"},
      {"first part, trimmed", [](auto& P) { AddTitle(P, "/films/ My Film .avi"); }, "My Film"},
      {"only the last extension goes", [](auto& P) { AddTitle(P, "/films/a.b.mkv"); }, "a.b"},
      {"stored name wins",
       [](auto& P) {
         AddTitle(P, "/films/x.avi");
         P.SetProject_Name("Holiday");
       },
       "Holiday"},
      {"only title deleted forgets the name",
       [](auto& P) {
         AddTitle(P, "/films/x.avi");
         P.SetProject_Name("Holiday");
         // With the last title gone the stored name goes too, so a project started afterwards does
         // not inherit "Holiday".
         P.Delete(0);
       },
       "New Project"},
      {"clear forgets the name",
       [](auto& P) {
         AddTitle(P, "/films/x.avi");
         AddTitle(P, "/films/y.avi");
         P.SetProject_Name("Holiday");
         P.Clear();
       },
       "New Project"},
      {"one of two deleted keeps it",
       [](auto& P) {
         AddTitle(P, "/films/x.avi");
         AddTitle(P, "/films/y.avi");
         P.SetProject_Name("Holiday");
         // One title remains, and the stored name must win over the name of its file.
         P.Delete(0);
       },
       "Holiday"},
      {"empty FileSet", [](auto& P) { P.Add(); }, "New Project"},
      {"empty Cluster", [](auto& P) { P.Add()->FileSet()->Add(); }, "New Project"},
  };
  for (const Case& C : Cases) {
    TVideo_segments_collection P;
    C.Build(P);
    EXPECT_EQ(P.GetProject_Name(), QString::fromUtf8(C.Expected)) << C.What;
  }
}

TEST(ProjectModel, ChapterViewIsSortedAfterAddingLoadingAndCopying) {
  TVideo_segments_collection P;
  // The reference is used across later P.Add() calls, so adding a title must leave the chapters of
  // earlier titles where they are.
  TChapter_collection& C = *P.Add()->Chapters();
  // On an empty list the marks start one interval after zero: 300000 and 600000.
  C.AddEvery(2, 300000);
  C.AddChapter(420000);
  EXPECT_EQ(ItemStarts(C), (std::vector<qint64>{300000, 600000, 420000}));
  EXPECT_EQ(SortedStarts(C), (std::vector<qint64>{300000, 420000, 600000}));

  // The next marks follow the last of the view, not the last added.
  C.AddEvery(1, 100000);
  // 600000 is the last mark in time, although 420000 was added later; counting from the latter
  // would give 520000.
  EXPECT_EQ(SortedStarts(C).back(), 700000);

  // Refused: no mark at 0 or before, no count or interval of 0 or less, no index
  // outside the view.
  C.AddChapter(0);
  C.AddChapter(-5);
  C.AddEvery(0, 1000);
  C.AddEvery(-3, 1000);
  C.AddEvery(3, 0);
  C.AddEvery(3, -1000);
  // The view holds four marks, so 4 is the first index beyond it.
  C.ChangeStart(4, 1);
  C.ChangeStart(-1, 1);
  EXPECT_EQ(C.Count(), 4);
  EXPECT_EQ(SortedStarts(C), (std::vector<qint64>{300000, 420000, 600000, 700000}));

  // The index refers to the sorted view: 0 is the mark at 300000. In the order of adding it keeps
  // its first place.
  C.ChangeStart(0, 650000);  // moves to third place
  EXPECT_EQ(SortedStarts(C), (std::vector<qint64>{420000, 600000, 650000, 700000}));

  // A copy keeps the order of adding and has a sorted view of its own.
  TVideoSegmentstorage* Copy = P.Add();
  Copy->Assign(*P.Items(0));
  EXPECT_EQ(ItemStarts(*Copy->Chapters()), ItemStarts(C));
  EXPECT_EQ(SortedStarts(*Copy->Chapters()), SortedStarts(C));
  // Delete counts in the order of adding, so index 0 is the mark now at 650000, not the earliest
  // one.
  Copy->Chapters()->Delete(0);
  EXPECT_EQ(SortedStarts(*Copy->Chapters()), (std::vector<qint64>{420000, 600000, 700000}));
  // The source still has four marks, so the copy owns its chapters.
  EXPECT_EQ(C.Count(), 4);

  // Derived values.
  Tchapter* Mark = C.AddChapter(125500);
  EXPECT_EQ(Mark->Minutes(), 2);
  // 125500 ms are 2 minutes and 5.5 seconds; the half second is cut off, not rounded up.
  EXPECT_EQ(Mark->Seconds(), 5);
  // The value is a fraction of a day, which has 86400000 ms.
  EXPECT_DOUBLE_EQ(Mark->StartAsDateTime(), 125500.0 / 86400000.0);
}

// The numeric fields get mostly different values, so a field that is skipped or mixed up with its
// neighbour in Assign shows up below.
TEST(ProjectModel, TitleAssignCopiesEveryValue) {
  TVideo_segments_collection P;
  TVideoSegmentstorage* S = P.Add();
  S->Setfriendly_name("Tom & Jerry");
  TAvFileCluster* Src = S->FileSet()->Add();
  TFileAtom* A = Src->Cluster().Add();
  A->SetFileName("/films/a.avi.001");
  A->SetFileSize(1000);
  TFileAtom* B = Src->Cluster().Add();
  B->SetFileName("/films/a.avi.002");
  B->SetFileSize(500);
  B->SetCluster_offset(1000);
  Src->Setstart_Pts(11);
  // Negative, because decoding times may start below zero and the sign must survive the copy.
  Src->Setstart_Dts(-40000);
  Src->SetSync_Ok(true);
  Src->SetGroupID(3);
  Src->SetGroupIndex(4);
  // Too large for a signed 32-bit integer, so a narrower field on the way would be noticed.
  Src->Setduration_from_file(2700000000);
  Src->Setduration_from_user(2600000000);
  Src->AspectRatio = 1.777f;
  Src->FileTypeName = "avi";
  Src->FrameRate = 25.0f;
  Tsegment_stream* St = S->Streams()->Add();
  St->Setdiscard(true);
  St->Setstream_index(7);
  St->Setfile_index(1);
  St->Setdescription("Audio: mp3");
  St->Setstream_type(ST_AUDIO);
  St->Setlanguage("FR");
  St->Setdelay(300000);
  St->SetPts_Offset(200000);
  St->SetDts_Offset(190000);
  St->SetRelative_start_time(5);
  St->SetRelative_end_time(6);
  S->Chapters()->AddChapter(1000);

  TVideoSegmentstorage* D = P.Add();
  D->Assign(*S);
  EXPECT_EQ(D->friendly_name(), "Tom & Jerry");
  ASSERT_EQ(D->FileSet()->Count(), 1);
  const TAvFileCluster* DS = D->FileSet()->Items(0);
  ASSERT_EQ(DS->Cluster().Count(), 2);
  EXPECT_EQ(DS->Cluster().Items(1)->FileName(), "/films/a.avi.002");
  EXPECT_EQ(DS->Cluster().Items(1)->FileSize(), 500);
  EXPECT_EQ(DS->Cluster().Items(1)->Cluster_offset(), 1000);
  EXPECT_EQ(DS->start_Pts(), 11);
  EXPECT_EQ(DS->start_Dts(), -40000);
  EXPECT_TRUE(DS->Sync_Ok());
  EXPECT_EQ(DS->GroupID(), 3);
  EXPECT_EQ(DS->GroupIndex(), 4);
  EXPECT_EQ(DS->duration_from_file(), 2700000000);
  EXPECT_EQ(DS->duration_from_user(), 2600000000);
  EXPECT_FLOAT_EQ(DS->AspectRatio, 1.777f);
  EXPECT_EQ(DS->FileTypeName, "avi");
  EXPECT_FLOAT_EQ(DS->FrameRate, 25.0f);
  // The user's duration, not the one from the file, is what counts here. It is in microseconds,
  // 86400000000 to a day.
  EXPECT_DOUBLE_EQ(DS->DurationAsDateTime(), 2600000000.0 / 86400000000.0);
  ASSERT_EQ(D->Streams()->Count(), 1);
  const Tsegment_stream* DSt = D->Streams()->Items(0);
  EXPECT_TRUE(DSt->discard());
  EXPECT_EQ(DSt->stream_index(), 7);
  EXPECT_EQ(DSt->file_index(), 1);
  EXPECT_EQ(DSt->description(), "Audio: mp3");
  EXPECT_EQ(DSt->stream_type(), ST_AUDIO);
  EXPECT_EQ(DSt->language(), "fr");
  EXPECT_EQ(DSt->delay(), 300000);
  EXPECT_EQ(DSt->Pts_Offset(), 200000);
  EXPECT_EQ(DSt->Dts_Offset(), 190000);
  EXPECT_EQ(DSt->Relative_start_time(), 5);
  EXPECT_EQ(DSt->Relative_end_time(), 6);
  EXPECT_EQ(D->Chapters()->Count(), 1);
  EXPECT_EQ(D->GetAudioStream(0), DSt);
  EXPECT_EQ(D->GetAudioStream(1), nullptr);
  // The stream is marked as discarded and still counts as an audio stream.
  EXPECT_EQ(D->AudioStreamCount(), 1);

  // Setting a collection-typed property copies into the owned one.
  TAvFileSet* Owned = D->FileSet();
  // Goes through the Qt property system, which passes a pointer; taking that pointer over would
  // leave two titles with the same set.
  D->setProperty("FileSet", QVariant::fromValue(S->FileSet()));
  EXPECT_EQ(D->FileSet(), Owned);
  // The old content is replaced: appending would give two clusters.
  EXPECT_EQ(D->FileSet()->Count(), 1);
}

TEST(ProjectModel, StreamValuesStayInRange) {
  TVideo_segments_collection P;
  Tsegment_stream* S = P.Add()->Streams()->Add();
  // 5 lies outside the enumeration and falls back to the data type instead of being stored.
  S->Setstream_type(static_cast<EStreamType>(5));
  EXPECT_EQ(S->stream_type(), ST_DATA);
  // An unknown code becomes empty, while a known one is stored in lower case.
  S->Setlanguage("xx");
  EXPECT_EQ(S->language(), "");
  S->Setlanguage("DE");
  EXPECT_EQ(S->language(), "de");
  // Both setters have to limit their value: two unlimited maxima would overflow when added.
  S->Setdelay(INT64_MAX);
  S->SetPts_Offset(INT64_MAX);
  // The offset shown is their sum; it must not overflow.
  EXPECT_GT(S->delay() + S->Pts_Offset(), 0);
  EXPECT_EQ(StreamTypeOfMediaType(AVMEDIA_TYPE_ATTACHMENT), ST_DATA);
  EXPECT_EQ(StreamTypeOfMediaType(AVMEDIA_TYPE_UNKNOWN), ST_UNKNOWN);
  EXPECT_EQ(StreamTypeOfMediaType(AVMEDIA_TYPE_SUBTITLE), ST_SUBTITLE);
}

TEST(ProjectModel, MenuDefaultsAndChanges) {
  // A default-constructed menu must already be usable, so these values are what a new project
  // shows.
  TMenuStorage M;
  EXPECT_TRUE(M.present());
  EXPECT_TRUE(M.auto_play());
  EXPECT_TRUE(M.loop_playback());
  EXPECT_TRUE(M.sequential_play());
  EXPECT_EQ(M.title(), "Menu");
  EXPECT_EQ(M.background(), "Quarn.jpg");
  EXPECT_EQ(M.entries_per_pages(), 4);
  EXPECT_EQ(M.Items_Font()->Name(), "Tahoma");
  EXPECT_EQ(M.Items_Font()->Size(), 18);
  EXPECT_EQ(M.Items_Font()->Style(), TFontStyles(fsBold));
  EXPECT_EQ(M.Items_Font()->Color(), clWhite);
  EXPECT_EQ(M.Title_Font()->Name(), "Tahoma");
  EXPECT_EQ(M.Title_Font()->Size(), 24);
  EXPECT_EQ(M.Title_Font()->Style(), TFontStyles(fsBold) | fsUnderline);
  EXPECT_EQ(M.Title_Font()->Color(), clWhite);
  EXPECT_EQ(M.buttons_normal_color(), TColor(0x0000FFFF));
  EXPECT_EQ(M.buttons_selected_color(), TColor(0x000000FF));
  EXPECT_EQ(M.buttons_action_color(), TColor(0x00FF0000));

  int Changes = 0;
  M.OnChange = [&](TMenuStorage* Sender) {
    EXPECT_EQ(Sender, &M);
    ++Changes;
  };
  M.Setpresent(true);
  M.Setentries_per_pages(TByteValue(4));
  M.Settitle("Other");
  // Setting a value that is already there stays silent, and a new title does not notify either.
  EXPECT_EQ(Changes, 0);
  M.Setpresent(false);
  EXPECT_EQ(Changes, 1);
  M.Setentries_per_pages(TByteValue(6));
  // The notification comes once per real change, here from 4 to 6.
  EXPECT_EQ(Changes, 2);
  // Kept to 1..10: 0 would make the menu paging divide by zero.
  M.Setentries_per_pages(TByteValue(0));
  EXPECT_EQ(M.entries_per_pages(), 1);
  M.Setentries_per_pages(TByteValue(200));
  EXPECT_EQ(M.entries_per_pages(), 10);
  // Two more changes: 6 to 1 by way of 0, and 1 to 10 by way of 200.
  EXPECT_EQ(Changes, 4);
  M.Setentries_per_pages(TByteValue(50));
  // 50 is limited to 10, which is the present value. The comparison therefore has to follow the
  // limiting, or this would notify.
  EXPECT_EQ(Changes, 4);

  // A font-typed property copies into the owned font.
  TFont F;
  F.SetName("Arial");
  TFont* Owned = M.Title_Font();
  M.setProperty("Title_Font", QVariant::fromValue(&F));
  // The pointer stays the same, so code holding the owned font sees the new name; F is a local and
  // must not be kept.
  EXPECT_EQ(M.Title_Font(), Owned);
  EXPECT_EQ(M.Title_Font()->Name(), "Arial");
}

// The stream records of a Matroska file with a font attached agree with ffprobe:
// the attachment is a data stream, so every type has an identifier.
TEST(ProjectModel, AddStreamAgreesWithFfprobe) {
  const std::string File = testsupport::Fixture("mkv_font_attachment.mkv").string();
  std::string Out;
  // With this format ffprobe prints one codec type per line and no section names.
  ASSERT_EQ(testsupport::RunCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " +
                                        testsupport::ShellQuote(File),
                                    &Out),
            0);
  std::vector<std::string> Types;
  std::istringstream Lines(Out);
  for (std::string L; std::getline(Lines, L);)
    if (!L.empty()) Types.push_back(L);
  // Fixes the expected number first, so an empty answer from ffprobe cannot make the comparison
  // below trivially succeed.
  ASSERT_EQ(Types.size(), 4u);

  AVFormatContext* Ctx = nullptr;
  ASSERT_EQ(avformat_open_input(&Ctx, File.c_str(), nullptr, nullptr), 0);
  // Needed before the streams are added, as some codec parameters are found only by reading
  // packets.
  ASSERT_GE(avformat_find_stream_info(Ctx, nullptr), 0);
  TVideo_segments_collection P;
  Tsegment_stream_collection& Streams = *P.Add()->Streams();
  // Added in container order, so the position in the collection equals the stream index and the
  // line number in the ffprobe output.
  for (unsigned I = 0; I < Ctx->nb_streams; ++I) Streams.AddStream(Ctx->streams[I], "en");
  ASSERT_EQ(Streams.Count(), static_cast<int>(Types.size()));
  const std::map<std::string, EStreamType> Expected = {
      {"video", ST_VIDEO}, {"audio", ST_AUDIO}, {"subtitle", ST_SUBTITLE}, {"attachment", ST_DATA}, {"data", ST_DATA}};
  for (int I = 0; I < Streams.Count(); ++I) {
    const Tsegment_stream* S = Streams.Items(I);
    EXPECT_GE(S->stream_type(), ST_UNKNOWN);
    EXPECT_LE(S->stream_type(), ST_SUBTITLE);
    // at() throws for a type missing from the table, which fails the test instead of quietly
    // adding an entry.
    EXPECT_EQ(S->stream_type(), Expected.at(Types[static_cast<std::size_t>(I)])) << I;
    EXPECT_EQ(S->stream_index(), I);
    EXPECT_EQ(S->language(), "en");
    EXPECT_FALSE(S->discard());
    EXPECT_EQ(S->delay(), 0);
    // A zero character would mean that a fixed-size C buffer was taken over whole instead of up to
    // its terminator.
    EXPECT_FALSE(S->description().contains(QChar(0)));
  }
  EXPECT_TRUE(Streams.Items(0)->description().startsWith("Video: mpeg4")) << Streams.Items(0)->description().toStdString();
  EXPECT_TRUE(Streams.Items(1)->description().startsWith("Audio: mp3"));
  avformat_close_input(&Ctx);
}

namespace {

// Three streams: slots 0 (de), 1 (fr) and 4 (en).
const char* const ThreeStreamIdx =
    "# VobSub index file, v7\n"
    "size: 720x576\n"
    "id: de, index: 0\n"
    "timestamp: 00:00:01:000, filepos: 000000000\n"
    "id: fr, index: 1\n"
    "timestamp: 00:00:02:000, filepos: 000000800\n"
    "id: en, index: 4\n"
    "timestamp: 00:00:03:000, filepos: 000001000\n";

// Truncates, so a shorter text leaves nothing of an earlier file behind.
void WriteText(const QString& Name, const QByteArray& Data) {
  QFile F(Name);
  ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
  F.write(Data);
}

}  // namespace

TEST(ProjectModel, SubtitleItems) {
  testsupport::TempDir Dir;
  WriteText(Dir.qpath() + "/movie.idx", ThreeStreamIdx);
  // Large enough for the last file position in the index, hexadecimal 1000, which is 4096.
  WriteText(Dir.qpath() + "/movie.sub", QByteArray(8192, '\0'));
  WriteText(Dir.qpath() + "/talk.srt", "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n");
  TVideo_segments_collection P;
  Texternal_subt_collection& Subs = *P.Add()->External_Subts();
  TExternal_Subt& V = *Subs.Add();
  // The .sub name is given, yet the streams and the language come from the .idx file next to it;
  // "de" is the first stream there.
  V.Setfilename(Dir.qpath() + "/movie.sub");
  ASSERT_TRUE(V.IsLoaded());
  EXPECT_EQ(V.language(), "de");

  // Stream 0 is the last character; missing leading characters are '0'; extra
  // ones are ignored.
  struct Case {
    const char* Set;
    const char* Read;
    bool D0, D1, D2;
  };
  // In "110" the last character leaves stream 0 in, and the two before it discard streams 1 and 2.
  // Positions count the streams present: the English one has index 4 in the file but is stream 2
  // here. "1101" has one character too many, so its first is dropped.
  for (const Case C : {Case{"001", "001", true, false, false}, Case{"01", "001", true, false, false},
                       Case{"", "000", false, false, false}, Case{"110", "110", false, true, true},
                       Case{"1101", "101", true, false, true}, Case{"1", "001", true, false, false}}) {
    V.SetDiscard_Streams(C.Set);
    // Reads back at exactly three characters, one per stream, whatever length was set.
    EXPECT_EQ(V.Discard_Streams(), C.Read) << C.Set;
    EXPECT_EQ(V.SttFile().GetDiscard(0), C.D0) << C.Set;
    EXPECT_EQ(V.SttFile().GetDiscard(1), C.D1) << C.Set;
    EXPECT_EQ(V.SttFile().GetDiscard(2), C.D2) << C.Set;
  }

  TExternal_Subt& S = *Subs.Add();
  S.Setfilename(Dir.qpath() + "/talk.srt");
  ASSERT_TRUE(S.IsLoaded());
  struct Same {
    TExternal_Subt* Item;
    const char* Name;
    bool Expected;
  };
  // Folder and letter case are ignored, and .idx and .sub count as one subtitle pair; any other
  // extension, or none, is a different file.
  for (const Same C : {Same{&V, "movie.IDX", true}, Same{&V, "/elsewhere/MOVIE.sub", true}, Same{&V, "movie.srt", false},
                       Same{&V, "movie", false}, Same{&S, "/x/TALK.SRT", true}, Same{&S, "talk.sub", false}})
    EXPECT_EQ(C.Item->IsSameFile(C.Name), C.Expected) << C.Name;
  // The item was set with the .sub name but is found by its .idx name too.
  EXPECT_TRUE(Subs.ContainsFile(Dir.qpath() + "/movie.idx"));
  EXPECT_FALSE(Subs.ContainsFile(Dir.qpath() + "/other.srt"));

  // A copy carries the settings and the discard flags.
  V.Setlanguage("IT");
  V.SetDiscard_Streams("100");
  V.Setline_break(TByteValue(30));
  V.Font()->SetName("Verdana");
  TExternal_Subt& Copy = *Subs.Add();
  // The copy must load the files for itself as well as take the settings: IsLoaded and the discard
  // flags both depend on the opened streams.
  Copy.Assign(V);
  EXPECT_TRUE(Copy.IsLoaded());
  EXPECT_EQ(Copy.language(), "it");
  EXPECT_EQ(Copy.Discard_Streams(), "100");
  EXPECT_EQ(Copy.line_break(), 30);
  EXPECT_EQ(Copy.Font()->Name(), "Verdana");

  // A name that is no regular file is not opened (a FIFO would block), nor is a
  // relative one; the name is kept for the message.
  const QString Fifo = Dir.qpath() + "/fifo.srt";
  ASSERT_EQ(::mkfifo(QFile::encodeName(Fifo).constData(), 0600), 0);
  TExternal_Subt& F = *Subs.Add();
  F.Setfilename(Fifo);
  EXPECT_FALSE(F.IsLoaded());
  EXPECT_EQ(F.filename(), Fifo);
  // The file exists in the temporary folder, but a relative name would depend on the current
  // directory and is refused.
  F.Setfilename("talk.srt");
  EXPECT_FALSE(F.IsLoaded());
  // Without a loaded file no language has been determined, so it stays empty.
  EXPECT_EQ(F.language(), "");
}
