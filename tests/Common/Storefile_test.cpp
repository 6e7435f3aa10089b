/*
 * Checks a file of tagged records that can be walked in both directions, through files on disk and
 * through bytes in memory. Expected bytes come from the Spk helpers, so the store is compared with
 * a separately built layout. Reading and writing share one current position, which decides what is
 * read next and whether an append is accepted. The last test damages single fields and checks that
 * the sound records before the damage stay reachable.
 */
#include "Storefile.h"

#include "LangList.h"
#include "SpkBytes.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so callers compare
// sizes or contents.
QByteArray ReadAll(const QString& Name) {
  QFile F(Name);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// A failed ASSERT leaves only this helper; the calling test runs on. The file is closed by the
// destructor on return.
void WriteAll(const QString& Name, const QByteArray& Bytes) {
  QFile F(Name);
  ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
  F.write(Bytes);
}

// A store over bytes in memory.
struct MemStore {
  // Declared before the store so that it is destroyed after it; the store works on this stream
  // while open.
  TMemoryStream Stream;
  TStorefile Store;
  explicit MemStore(const QByteArray& Bytes, bool ReadOnly = true) {
    Stream.Data().assign(Bytes.begin(), Bytes.end());
    // Signature and mode are set before opening, because the signature decides whether the bytes
    // are accepted at all.
    Store.SetSignature(kLanguageFileSignature);
    Store.SetReadOnly(ReadOnly);
    Store.OpenStream(Stream);
  }
};

// The minimal French file: no flag, one group with a translated caption "OK".
QByteArray MiniFrench() {
  SpkHeader H;
  H.Info = "Info";
  SpkRecords R = SpkHeaderRecords(H);
  SpkAppend(R, SpkGroupRecords({.Path = "Frm_Options.BtnOk", .CaptionTag = 0x21, .Caption = "OK"}));
  return SpkStore(R);
}

}  // namespace

TEST(Storefile, WritesTheLayoutByteForByte) {
  TempDir Dir;
  const QString Name = Dir.qpath() + "/sub/empty.SPK";
  TStorefile S;
  S.SetSignature(kLanguageFileSignature);
  S.SetFilename(Name);
  S.Open(true);  // missing: made with its folder
  ASSERT_TRUE(S.Active());
  S.Open(false);
  // The 23 bytes are the header alone; its last four, from offset 19, hold the record count.
  EXPECT_EQ(ReadAll(Name).size(), 23);
  EXPECT_EQ(ReadAll(Name), SpkStore({}));

  S.Open(true);
  // An empty store stands at its end as soon as it is opened, so the append succeeds and returns
  // the tag.
  EXPECT_EQ(S.AppendString(1, "abc"), 1);
  S.Open(false);
  const QByteArray Bytes = ReadAll(Name);
  // The opening length counts itself, the tag and the data: 4 + 4 + 3 = 11. The closing length
  // adds its own four bytes: 15. The size is passed explicitly because the bytes contain zeros.
  EXPECT_EQ(Bytes.mid(23), QByteArray("\x0B\0\0\0\x01\0\0\0abc\x0F\0\0\0", 15));
  EXPECT_EQ(Bytes, SpkStore({SpkRecord(1, "abc")}));
}

TEST(Storefile, ReadsTheMinimalFrenchFileRecordByRecord) {
  const QByteArray File = MiniFrench();
  // The header takes 23 bytes, 19 records take 12 bytes of framing each, and their data adds 67:
  // 23 + 228 + 67 = 318.
  ASSERT_EQ(File.size(), 318);
  MemStore M(File);
  ASSERT_TRUE(M.Store.Active());
  EXPECT_FALSE(M.Store.Damaged());
  EXPECT_EQ(M.Store.Count(), 19);
  struct Row {
    int Tag;
    QByteArray Data;
  };
  // The literal for the second record is split after \xe7, since the a that follows would
  // otherwise be read as another hex digit. Tag 516 occurs twice, first with 0 and later with 8.
  const std::vector<Row> Expected{
      {0, SpkInt(0x0004040C)}, {1, "Fran\xe7" "ais"}, {2, "Info"}, {3, "French"}, {4, {}}, {5, {}},
      {512, SpkInt(0x0200005F)}, {516, SpkInt(0)}, {517, {}}, {518, {}}, {513, {}}, {514, "Tahoma"},
      {515, SpkInt(0)}, {516, SpkInt(8)}, {529, "Frm_Options.BtnOk"}, {768, SpkInt(0)}, {0x21, "OK"},
      {0, {}}, {0, {}}};
  for (std::size_t I = 0; I < Expected.size(); ++I) {
    SCOPED_TRACE(I);
    ASSERT_FALSE(M.Store.AtEnd());
    QByteArray Data;
    // Passing true moves on to the next record after reading; with false the position stays.
    EXPECT_EQ(M.Store.ReadString(Data, true), Expected[I].Tag);
    EXPECT_EQ(Data, Expected[I].Data);
  }
  EXPECT_TRUE(M.Store.AtEnd());
  // The header reader decodes by the character set: 0 is Western.
  TLangFileHeader H;
  ReadLanguageHeader(M.Store, H);
  // The first record packs both numbers: in 0x0004040C the high half is revision 4 and the low
  // half language 0x040C.
  EXPECT_EQ(H.Revision, 4);
  EXPECT_EQ(H.LanguageId, 0x040C);
  EXPECT_EQ(H.Text1, QString("Fran\u00e7ais"));
  EXPECT_EQ(H.FontName, "Tahoma");
  EXPECT_EQ(H.MinFontSize, 8);
}

TEST(Storefile, NavigationAndAppendRules) {
  SpkRecords R{SpkRecord(7, "xy")};
  for (int I = 1; I < 29; ++I) R.push_back(SpkRecord(100 + I, QByteArray(I % 5, 'a')));
  MemStore M(SpkStore(R));
  TStorefile& S = M.Store;

  // A short record fills only its bytes.
  char Buf[4] = {'-', '-', '-', '-'};
  int Size = 4;
  EXPECT_EQ(S.ReadData(Buf, Size, false), 7);
  EXPECT_EQ(Size, 2);
  EXPECT_EQ(QByteArray(Buf, 4), "xy--");
  std::int32_t V = 0x11223344;
  S.ReadInteger(V, false);
  // The record has two bytes, x (0x78) and y (0x79). They replace the two low bytes in
  // little-endian order and the upper half 0x1122 stays.
  EXPECT_EQ(V, 0x11227978);

  EXPECT_FALSE(S.Prior());  // record 0 stays
  EXPECT_EQ(S.RecordNo(), 0);
  S.Seek(0);
  // With 29 records the valid numbers are 0 to 28; seeking to 29 or -1 leaves the position
  // unchanged.
  S.Seek(29);
  S.Seek(-1);
  EXPECT_EQ(S.RecordNo(), 0);
  EXPECT_EQ(S.DataSize(), 2);

  // Last, then Prior all the way back through 29 records.
  ASSERT_TRUE(S.Last());
  EXPECT_EQ(S.RecordNo(), 28);
  std::int32_t Tag = 0;
  QByteArray D;
  EXPECT_EQ(S.ReadString(D, false), 128);
  int Steps = 0;
  while (S.Prior()) {
    ++Steps;
    Tag = S.ReadString(D, false);
    EXPECT_EQ(Tag, S.RecordNo() == 0 ? 7 : 100 + S.RecordNo());
  }
  EXPECT_EQ(Steps, 28);
  S.Seek(17);
  EXPECT_EQ(S.ReadString(D, false), 117);
  S.Seek(3);
  EXPECT_EQ(S.ReadString(D, false), 103);

  // Read-only: every write raises.
  EXPECT_THROW(S.AppendData(1, "a", 1), EStorefileError);
  EXPECT_THROW(S.AppendInteger(1, 1), EStorefileError);
  try {
    S.Clear();
    FAIL();
  } catch (const EStorefileError& E) {
    EXPECT_EQ(E.Message(), "Attempt to write a data while in ReadOnly mode");
  }

  // Writable: appends only at the end.
  MemStore W(SpkStore({SpkRecord(1, "a"), SpkRecord(2, "b")}), false);
  // A refused append returns 0 and raises nothing. Last stands on the final record, not behind it,
  // so one more Next is needed before the append is accepted.
  EXPECT_EQ(W.Store.AppendString(3, "c"), 0);
  W.Store.Last();
  EXPECT_EQ(W.Store.AppendString(3, "c"), 0);
  W.Store.Next();
  EXPECT_EQ(W.Store.AppendString(3, "c"), 3);
  W.Store.Open(false);
  QByteArray Bytes(reinterpret_cast<const char*>(W.Stream.Data().data()), W.Stream.Data().size());
  EXPECT_EQ(Bytes, SpkStore({SpkRecord(1, "a"), SpkRecord(2, "b"), SpkRecord(3, "c")}));
}

TEST(Storefile, ClearAndReadOnlyOpenOfMissingFiles) {
  TempDir Dir;
  const QString Name = Dir.qpath() + "/s.SPK";
  WriteAll(Name, SpkStore({SpkRecord(1, "a"), SpkRecord(2, "b")}));
  TStorefile S;
  S.SetSignature(kLanguageFileSignature);
  S.SetFilename(Name);
  S.Open(true);
  EXPECT_EQ(S.Count(), 2);
  // Clearing removes the records but leaves the store open, with its header still in the file.
  S.Clear();
  EXPECT_TRUE(S.Active());
  EXPECT_EQ(S.Count(), 0);
  S.Open(false);
  EXPECT_EQ(ReadAll(Name), SpkStore({}));

  TStorefile R;
  R.SetSignature(kLanguageFileSignature);
  R.SetReadOnly(true);
  R.SetFilename(Dir.qpath() + "/missing.SPK");
  // In read-only mode a missing file is not created and the open does not raise; the store just
  // stays inactive and counts as at its end.
  R.Open(true);
  EXPECT_FALSE(R.Active());
  EXPECT_TRUE(R.AtEnd());
  EXPECT_FALSE(QFileInfo::exists(Dir.qpath() + "/missing.SPK"));
}

TEST(Storefile, DamagedRecordsEndTheData) {
  const QByteArray Good = SpkStore({SpkRecord(1, "abc"), SpkRecord(2, "de"), SpkRecord(3, "f")});
  const int Second = 23 + 15;  // offset of the second record
  // Works on a copy, so each row has exactly one field changed. Offset 19 is the record count.
  const auto WithInt = [&](int At, std::int32_t V) { return QByteArray(Good).replace(At, 4, SpkInt(V)); };
  struct Row {
    const char* What;
    QByteArray Bytes;
    int Present;
    bool Opens;
    bool Damaged = true;
  };
  // A record needs at least 8 for its opening length, so 7 is as invalid as 0 or -4. The second
  // record is 4 + 4 + 2 + 4 bytes long, which puts its closing length at Second + 10. A wrong
  // count loses no records, and a count of 0 is not even reported as damage.
  const std::vector<Row> Rows{
      {"forward length -4", WithInt(Second, -4), 1, true},
      {"forward length 0", WithInt(Second, 0), 1, true},
      {"forward length 7", WithInt(Second, 7), 1, true},
      {"forward length past the end", WithInt(Second, 1000), 1, true},
      {"wrong closing length", WithInt(Second + 10, 99), 1, true},
      {"last closing length cut off", Good.left(Good.size() - 2), 2, true},
      {"count -1", WithInt(19, -1), 3, true},
      {"count 2^31-1", WithInt(19, 0x7FFFFFFF), 3, true},
      {"count 0, as a writer that died leaves it", WithInt(19, 0), 3, true, false},
      {"wrong signature", QByteArray(Good).replace(0, 1, "X"), 0, false},
      {"empty file", QByteArray(), 0, false},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    MemStore M(R.Bytes);
    EXPECT_EQ(M.Store.Active(), R.Opens);
    EXPECT_EQ(M.Store.RecordsPresent(), R.Present);
    // The count must not repeat what the header claims: even with 2^31-1 stored there it stays
    // within the three records.
    EXPECT_LE(M.Store.Count(), 3);
    // The last successful Next moves from the final sound record to the end, so the steps equal
    // the records present. The limit of 10 stops a walk that would not end.
    int Steps = 0;
    while (M.Store.Next()) ASSERT_LT(++Steps, 10);
    EXPECT_EQ(Steps, R.Present);
    EXPECT_EQ(M.Store.Damaged(), R.Damaged);
    if (R.Damaged) EXPECT_FALSE(M.Store.DamageReason().isEmpty());
    // Back from the end, stepping never leaves the sound records.
    if (M.Store.Last())
      while (M.Store.Prior()) ASSERT_GE(M.Store.RecordNo(), 0);
  }
}
