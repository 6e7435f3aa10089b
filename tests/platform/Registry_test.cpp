/*
 * Exercises the registry store, which keeps each root as a text file in one folder. TRegistryStore
 * reads and writes single values against that file, so stores and processes that share a folder
 * see each other's changes; TRegistryTree is the parsed form, which Parse builds from the text and
 * Serialize turns back into it. The tests follow values through a restart, name matching,
 * deletion, unreadable lines, an oversized file and the reader's cache. The last one starts
 * several copies of a helper program that write at the same time.
 */
#include "registry/Registry.h"

#include "TestSupport.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

using testsupport::TempDir;

namespace {
const QString kKey = QStringLiteral("Software\\Quarn\\Velmora");
}  // namespace

TEST(Registry, ValuesSurviveARestartWithTheirTypes) {
  TempDir Dir;
  // Holds what the file's own syntax uses, such as quotes, backslashes, a line break and an equals
  // sign, and also characters beyond ASCII, one beyond 16 bits and a control character.
  const QString Odd = QStringLiteral("a \"quoted\" \\ back\\slash\nsecond line\t= \u00e9\u4e2d \U0001F600 \x01");
  {
    TRegistryStore S(TRegRoot::LocalMachine, Dir.qpath());
    ASSERT_TRUE(S.WriteString(kKey, "Completion_Status", "idle"));
    ASSERT_TRUE(S.WriteDWord(kKey + "\\settings", "Menu_Entries_Per_Pages", 4));
    ASSERT_TRUE(S.WriteDWord(kKey + "\\settings\\Menu_Font", "Height", 0xFFFFFFE0u));
    // The highest and the lowest bit are both set, so a detour through a signed or floating type
    // would show.
    ASSERT_TRUE(S.WriteQWord(kKey, "Big", 0x8000000000000001ull));
    // The length is given because the data starts with zero bytes; without it the array would end
    // at the first one.
    ASSERT_TRUE(S.WriteBinary(kKey + "\\NetUpdate", "NetUpdate_LastCheck", QByteArray("\x00\x00\x00\x00\x00\x00\xe6\x40", 8)));
    ASSERT_TRUE(S.WriteBinary(kKey, "Empty", QByteArray()));
    ASSERT_TRUE(S.WriteString(kKey, "", "default value"));
    ASSERT_TRUE(S.WriteString(kKey, "Odd", Odd));
    ASSERT_TRUE(S.WriteString(kKey, "Blank", ""));
  }
  // A new store is what the next start of the program sees.
  TRegistryStore S(TRegRoot::LocalMachine, Dir.qpath());
  EXPECT_EQ(S.ReadString(kKey, "Completion_Status"), QString("idle"));
  EXPECT_EQ(S.ReadDWord(kKey + "\\settings", "Menu_Entries_Per_Pages"), 4u);
  EXPECT_EQ(S.ReadDWord(kKey + "\\settings\\Menu_Font", "Height"), 0xFFFFFFE0u);
  EXPECT_EQ(S.ReadQWord(kKey, "Big"), 0x8000000000000001ull);
  EXPECT_EQ(S.ReadBinary(kKey + "\\NetUpdate", "NetUpdate_LastCheck"), QByteArray("\x00\x00\x00\x00\x00\x00\xe6\x40", 8));
  EXPECT_EQ(S.ReadBinary(kKey, "Empty"), QByteArray());
  EXPECT_EQ(S.ReadString(kKey, ""), QString("default value"));
  EXPECT_EQ(S.ReadString(kKey, "Odd"), Odd);
  // In Qt a null and an empty string compare equal, so this tells a stored empty text from a
  // missing value, not one kind of empty from the other.
  EXPECT_EQ(S.ReadString(kKey, "Blank"), QString());
  // The type is kept: a number is not a string and a string is not a number.
  EXPECT_FALSE(S.ReadString(kKey + "\\settings", "Menu_Entries_Per_Pages"));
  EXPECT_FALSE(S.ReadDWord(kKey, "Completion_Status"));
  // The 64-bit value is refused, not cut down to 32 bits.
  EXPECT_FALSE(S.ReadDWord(kKey, "Big"));
  // Only direct children are listed, so Menu_Font is absent, and they come sorted: settings was
  // written first but stands second.
  EXPECT_EQ(S.SubKeys(kKey), (QStringList{"NetUpdate", "settings"}));
  // The roots are separate files.
  TRegistryStore User(TRegRoot::CurrentUser, Dir.qpath());
  EXPECT_FALSE(User.ReadString(kKey, "Completion_Status"));
  EXPECT_TRUE(std::filesystem::exists(Dir / "HKLM.reg"));
  // The store for this root was only read from, and reading creates no file.
  EXPECT_FALSE(std::filesystem::exists(Dir / "HKCU.reg"));
}

TEST(Registry, NamesMatchRegardlessOfCaseAndKeepTheirFirstCase) {
  TempDir Dir;
  TRegistryStore S(TRegRoot::CurrentUser, Dir.qpath());
  ASSERT_TRUE(S.WriteDWord("Software\\Quarn\\Velmora", "Lng_LangId", 1036));
  // Another case and a trailing backslash still mean the same key and value, so this replaces 1036
  // instead of adding a second entry.
  ASSERT_TRUE(S.WriteDWord("SOFTWARE\\quarn\\VELMORA\\", "LNG_LANGID", 1031));
  // Leading and doubled backslashes do not matter either.
  EXPECT_EQ(S.ReadDWord("\\software\\Quarn\\\\velmora", "lng_langid"), 1031u);
  const auto Vs = S.Values("software\\quarn\\velmora");
  ASSERT_EQ(Vs.size(), 1u);
  EXPECT_EQ(Vs[0].Name, "Lng_LangId");
  EXPECT_EQ(S.SubKeys("SOFTWARE"), QStringList{"Quarn"});
  EXPECT_TRUE(S.KeyExists("software\\QUARN"));
  // A value of the same name may change its type.
  ASSERT_TRUE(S.WriteString(kKey, "lng_langid", "x"));
  EXPECT_EQ(S.ReadString(kKey, "Lng_LangId"), QString("x"));
}

TEST(Registry, KeysAreCreatedAndDeletedWithTheirSubkeys) {
  TempDir Dir;
  TRegistryStore S(TRegRoot::LocalMachine, Dir.qpath());
  // The result tells whether the key is new: true the first time, false when it is already there.
  // Missing parents are made along the way.
  EXPECT_EQ(S.CreateKey("A\\B\\C"), true);
  EXPECT_EQ(S.CreateKey("a\\b\\c"), false);
  EXPECT_TRUE(S.KeyExists("A\\B"));
  ASSERT_TRUE(S.WriteString("A b", "v", "sibling"));  // sorts between "a" and "a\b"
  ASSERT_TRUE(S.WriteString("A\\B\\C\\D", "v", "child"));
  // Takes the key and everything below "a\". A space sorts before a backslash, so "A b" lies in
  // the middle of that range, and a delete that simply ran on from "a" would take it or stop at
  // it.
  EXPECT_EQ(S.DeleteKey("a"), true);
  EXPECT_FALSE(S.KeyExists("A\\B\\C\\D"));
  EXPECT_FALSE(S.KeyExists("A"));
  EXPECT_EQ(S.ReadString("A b", "v"), QString("sibling"));
  EXPECT_EQ(S.DeleteKey("a"), false);
  EXPECT_EQ(S.DeleteValue("A b", "V"), true);
  EXPECT_EQ(S.DeleteValue("A b", "V"), false);
  EXPECT_TRUE(S.KeyExists("A b"));  // an empty key stays
  // The file is made of lines, so a key name with a line break is refused.
  EXPECT_FALSE(S.CreateKey("bad\nname"));
}

TEST(Registry, ReadingAFileSkipsLinesItCannotRead) {
  // Line ends are mixed on purpose. Each bad line should cost only itself, except a bad or foreign
  // header, which also leaves the values after it without a key.
  const QByteArray Text =
      "; comment\r\n"
      "\"Orphan\"=\"no key yet\"\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\X]\r\n"
      "\"Good\"=\"yes\"\r\n"
      "\"Num\"=dword:0000002a\n"
      "\"TooLong\"=dword:123456789\n"
      "\"BadHex\"=hex:1,zz\n"
      "\"Open\"=\"never closed\n"
      "\"Trailing\"=\"x\" junk\n"
      "\"BadEscape\"=\"\\q\"\n"
      "no equals sign\n"
      "[HKEY_CURRENT_USER\\Other]\n"
      "\"Foreign\"=\"other root\"\n"
      "[HKEY_LOCAL_MACHINE\\Software\\X\n"
      "@=qword:ffffffffffffffff\n";
  int Bad = 0;
  const TRegistryTree T = TRegistryTree::Parse(Text, TRegRoot::LocalMachine, &Bad);
  // Counted are the orphan, six faulty lines under the first header, the foreign header with its
  // value, and the unclosed header with its value: 1 + 6 + 2 + 2 = 11. The comment line is not
  // counted.
  EXPECT_EQ(Bad, 11);
  ASSERT_NE(T.Find("Software\\X", "Good"), nullptr);
  EXPECT_EQ(std::get<QString>(T.Find("Software\\X", "Good")->Data), "yes");
  EXPECT_EQ(std::get<std::uint32_t>(T.Find("Software\\X", "Num")->Data), 42u);
  // Good and Num only: the last line must not land in this key, although the broken header before
  // it names it.
  EXPECT_EQ(T.Values("Software\\X").size(), 2u);
  EXPECT_FALSE(T.HasKey("Other"));
  // What was read writes back as it was read.
  EXPECT_EQ(TRegistryTree::Parse(T.Serialize(TRegRoot::LocalMachine), TRegRoot::LocalMachine), T);
}

TEST(Registry, ARewriteKeepsTheLinesItCannotReadAsTheyStand) {
  TempDir Dir;
  const QByteArray Unknown = "\"Ratio\"=float:1.5";  // a type a later version may write
  const QByteArray Edited = "  \"Width\" = 720 ; set by hand";
  const QByteArray Foreign = "[HKEY_CURRENT_USER\\Elsewhere]";
  {
    QFile F((Dir / "HKLM.reg").c_str());
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write("\"Orphan\"=\"before any key\"\r\n[HKEY_LOCAL_MACHINE\\" + kKey.toUtf8() + "]\r\n\"Good\"=\"yes\"\r\n" +
            Unknown + "\r\n" + Edited + "\n" + Foreign + "\n\"Lost\"=\"no\"\n");
  }
  TRegistryStore S(TRegRoot::LocalMachine, Dir.qpath());
  ASSERT_TRUE(S.WriteString(kKey, "New", "value"));
  // The second change rewrites the file once more, so a kept line that was doubled or lost by a
  // rewrite would show in the counts below.
  ASSERT_TRUE(S.DeleteValue(kKey, "Good"));
  QFile F((Dir / "HKLM.reg").c_str());
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  // Split at the line feed alone, so a carriage return left at the end of a kept line would make
  // the comparison fail.
  const QList<QByteArray> Lines = F.readAll().split('\n');
  for (const QByteArray& L : {Unknown, Edited, Foreign, QByteArray("\"Lost\"=\"no\""),
                              QByteArray("\"Orphan\"=\"before any key\"")})
    EXPECT_EQ(Lines.count(L), 1) << L.toStdString();
  // Still in their key, after its values.
  const auto Key = Lines.indexOf("[HKEY_LOCAL_MACHINE\\" + kKey.toUtf8() + "]");
  ASSERT_GE(Key, 0);
  // The line after the header holds New, the one value left once Good is gone; the kept lines
  // follow in their old order.
  EXPECT_EQ(Lines.indexOf(Unknown), Key + 2);
  EXPECT_EQ(Lines.indexOf(Edited), Key + 3);
  EXPECT_EQ(S.ReadString(kKey, "New"), QString("value"));
  EXPECT_FALSE(S.ReadString(kKey, "Good"));
}

TEST(Registry, AWriteNeverReplacesAFileItCouldNotRead) {
  TempDir Dir;
  TRegistryStore S(TRegRoot::LocalMachine, Dir.qpath());
  ASSERT_TRUE(S.WriteString(kKey, "Keep", "me"));
  const std::filesystem::path File = Dir / "HKLM.reg";
  // One byte over the limit makes the file unreadable to the store while it still exists.
  std::filesystem::resize_file(File, TRegistryStore::MaxFileSize + 1);
  const auto Size = std::filesystem::file_size(File);
  auto R = S.WriteString(kKey, "New", "value");
  // Treating the unreadable file as empty would write a new one with a single value and lose the
  // rest. The write fails instead, names the file, and leaves its size as it was.
  ASSERT_FALSE(R);
  EXPECT_TRUE(R.error().contains("HKLM.reg")) << R.error().toStdString();
  EXPECT_EQ(std::filesystem::file_size(File), Size);
  EXPECT_FALSE(S.ReadString(kKey, "Keep"));  // readers fall back to their defaults
}

TEST(Registry, TheFolderComesFromTheEnvironment) {
  TempDir Dir;
  qputenv("VELMORA_REGISTRY_DIR", Dir.qpath().toUtf8());
  TRegistryStore S(TRegRoot::CurrentUser);
  // Unset before the file name is asked for, so the store must have taken its folder when it was
  // built. DefaultDirectory below then answers without the variable.
  qunsetenv("VELMORA_REGISTRY_DIR");
  EXPECT_EQ(S.FileName(), Dir.qpath() + "/HKCU.reg");
  EXPECT_TRUE(TRegistryStore::DefaultDirectory().endsWith("/Quarn/Velmora"));
}

TEST(Registry, ASecondStoreSeesAnotherWritersChange) {
  TempDir Dir;
  TRegistryStore A(TRegRoot::LocalMachine, Dir.qpath());
  TRegistryStore B(TRegRoot::LocalMachine, Dir.qpath());
  ASSERT_TRUE(A.WriteString(kKey, "Completion_Status", "burning"));
  EXPECT_EQ(B.ReadString(kKey, "Completion_Status"), QString("burning"));
  // B changes a file that A wrote, and A writes again after that. Each write has to start from the
  // file's current contents, or one store would wipe out the other's value.
  ASSERT_TRUE(B.WriteString(kKey, "Dvd_Folder", "/home/u/DVD"));
  ASSERT_TRUE(A.WriteString(kKey, "Completion_Status", "ok"));
  // B has read this value before, so a copy it kept must not outlive A's change.
  EXPECT_EQ(B.ReadString(kKey, "Completion_Status"), QString("ok"));
  EXPECT_EQ(A.ReadString(kKey, "Dvd_Folder"), QString("/home/u/DVD"));
}

// A reader caches the file by its identity. A later file may come back with the
// same inode (freed by the rename), the same size and, within the time stamp's
// coarse steps, the same time; a file stamped that recently is not cached.
TEST(Registry, ARecentFileIsReadAgainEvenWhenItLooksTheSame) {
  TempDir Dir;
  TRegistryStore Writer(TRegRoot::LocalMachine, Dir.qpath());
  TRegistryStore Reader(TRegRoot::LocalMachine, Dir.qpath());
  ASSERT_TRUE(Writer.WriteDWord(kKey, "Count", 1));
  const QByteArray Path = QFile::encodeName(Writer.FileName());
  // A stamp that is not safely in the past (here: ahead of the clock).
  timespec Stamp[2];
  ::clock_gettime(CLOCK_REALTIME, &Stamp[0]);
  // An hour ahead, so the stamp still counts as recent however slowly the test runs.
  Stamp[0].tv_sec += 3600;
  Stamp[1] = Stamp[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, Path.constData(), Stamp, 0), 0);
  EXPECT_EQ(Reader.ReadDWord(kKey, "Count"), 1u);
  // The same inode, size and time, other contents.
  QFile F(Writer.FileName());
  // Opened for reading and writing, which keeps the inode and does not empty the file. The new
  // number has as many digits as the old one, so the size stays too.
  ASSERT_TRUE(F.open(QIODevice::ReadWrite));
  QByteArray Text = F.readAll();
  ASSERT_TRUE(Text.contains("dword:00000001"));
  Text.replace("dword:00000001", "dword:00000002");
  ASSERT_TRUE(F.seek(0));
  ASSERT_EQ(F.write(Text), Text.size());
  // Closing writes out what is buffered; done after the stamp is set, it would move the time
  // again.
  F.close();
  ASSERT_EQ(::utimensat(AT_FDCWD, Path.constData(), Stamp, 0), 0);
  EXPECT_EQ(Reader.ReadDWord(kKey, "Count"), 2u);
}

TEST(Registry, FourProcessesWritingAtOnceLoseNoValue) {
  TempDir Dir;
  constexpr int Procs = 4, Count = 40;
  std::vector<std::unique_ptr<QProcess>> Ps;
  for (int i = 0; i < Procs; ++i) {
    auto P = std::make_unique<QProcess>();
    P->setProcessChannelMode(QProcess::ForwardedChannels);
    // All writers are started before the first wait, so they run side by side. Each gets the
    // folder, its own number and the count.
    P->start(QStringLiteral(VELMORA_REGISTRY_WRITER), {Dir.qpath(), QString::number(i), QString::number(Count)});
    Ps.push_back(std::move(P));
  }
  for (auto& P : Ps) {
    ASSERT_TRUE(P->waitForFinished(120000));
    EXPECT_EQ(P->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(P->exitCode(), 0);
  }
  TRegistryStore S(TRegRoot::LocalMachine, Dir.qpath());
  const QString Key = kKey + "\\Stress";
  // 4 times 40 values make 160. A writer that saved an outdated copy of the file would drop values
  // of the others, and the number would fall short.
  EXPECT_EQ(S.Values(Key).size(), size_t(Procs * Count));
  for (int p = 0; p < Procs; ++p)
    for (int i = 0; i < Count; ++i) {
      const QString Name = QStringLiteral("P%1_%2").arg(p).arg(i);
      // Odd numbers are stored as DWORDs and even ones as text: writer 2 has 200007 under P2_7 and
      // "value 2/8" under P2_8.
      if (i % 2)
        EXPECT_EQ(S.ReadDWord(Key, Name), std::uint32_t(p * 100000 + i)) << Name.toStdString();
      else
        EXPECT_EQ(S.ReadString(Key, Name), QStringLiteral("value %1/%2").arg(p).arg(i)) << Name.toStdString();
    }
  // Which writer came last is not fixed, so only the start of the text is checked.
  EXPECT_TRUE(S.ReadString(kKey, "Completion_Status").value_or("").startsWith("writer "));
  EXPECT_FALSE(std::filesystem::exists(Dir / "HKLM.reg.lock"));
}
