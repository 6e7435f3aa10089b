/*
 * Checks how version texts become packed numbers and floats, and how TVersionInfo finds the
 * details of a module. UseApplicationFile loads the compiled-in version of the running program,
 * while SetFileName looks up what RegisterModuleVersion stored, so registering has to come first.
 */
#include "VersionInfo.h"

#include "VelmoraVersion.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

TEST(VersionInfo, PackingAndTextForms) {
  struct Case {
    const char* Text;
    std::uint32_t Packed;
  } Cases[] = {
      {"2.0.0.95", 33554527u},      {"1.2.3.4", 16911364u},  {"1,2,3,4", 16911364u},
      {"1.2", 16908288u},           {"1.2.3.1024", 16911360u}, {"1.2.64.5", 16908293u},
      {"51, 40, 4, 0", (51u << 24) | (40u << 16) | (4u << 10)}, {"", 0u}, {"2.1.0.1.7.9", 0x02010001u},
  };
  for (const Case& C : Cases) EXPECT_EQ(PackVersionText(C.Text), C.Packed) << C.Text;
  EXPECT_EQ(PackedVersionText(33554527u), "2.0.0.95");
  EXPECT_EQ(PackedVersionText(0xFFFFFFFFu), "255.255.63.1023");
  EXPECT_EQ(PackVersionText(PackedVersionText(16911364u)), 16911364u);

  struct FloatCase {
    const char* Text;
    double Value;
  } Floats[] = {{"2.0.0.95", 2.0095}, {"2.0.0.95 beta", 2.0095}, {"2.5", 2.5},   {"1,2,3,4", 1.234},
                {"2.", 2.0},          {"nothing", 0.0},          {"2.0.0.100", 2.001}};
  for (const FloatCase& C : Floats) EXPECT_DOUBLE_EQ(VersionTextToFloat(C.Text), C.Value) << C.Text;
}

TEST(VersionInfo, TheProgramsVersionIsTheCompiledOne) {
  TVersionInfo V;
  EXPECT_FALSE(V.InfoLoaded());
  EXPECT_EQ(V.FileVersion(), "");
  V.UseApplicationFile();
  ASSERT_TRUE(V.InfoLoaded());
  EXPECT_EQ(V.FileVersion(), VELMORA_VERSION_TEXT);
  EXPECT_EQ(V.FileVersionInt(), std::uint32_t(VELMORA_VERSION_MAJOR << 24 | VELMORA_VERSION_MINOR << 16 |
                                              VELMORA_VERSION_RELEASE << 10 | VELMORA_VERSION_BUILD));
  // Here each part takes 16 bits, unlike in the packed number above.
  EXPECT_EQ(V.FileMajorVersion(), VELMORA_VERSION_MAJOR << 16 | VELMORA_VERSION_MINOR);
  EXPECT_EQ(V.FileMinorVersion(), VELMORA_VERSION_RELEASE << 16 | VELMORA_VERSION_BUILD);
  EXPECT_EQ(V.FileSize(), QFileInfo(QCoreApplication::applicationFilePath()).size());
  EXPECT_EQ(V.ProductName(), "Velmora");
  EXPECT_EQ(V.LanguageName(), "English (United States)");
  EXPECT_GE(V.FileVersionInt(), PackVersionText("2.0.0.95"));
}

TEST(VersionInfo, LibrariesAreKnownByTheirFileName) {
  TModuleVersion Codec;
  Codec.FileVersion = "59.37.100 (release)";
  RegisterModuleVersion("libavcodec.so.59", Codec);
  TVersionInfo V;
  // Only the last part of the path has to match the registered name.
  V.SetFileName("/usr/lib/x86_64-linux-gnu/libavcodec.so.59");
  EXPECT_TRUE(V.InfoLoaded());
  EXPECT_EQ(V.FileVersion(), "59.37.100 release");
  // An unknown library also clears what the previous name had loaded.
  V.SetFileName("/nowhere/libmissing.so");
  EXPECT_FALSE(V.InfoLoaded());
  EXPECT_EQ(V.FileVersion(), "");
  const auto All = RegisteredModuleVersions();
  // Qt's own entry comes first, and the library registered above makes at least two.
  ASSERT_GE(All.size(), 2u);
  EXPECT_EQ(All[0].second, QString::fromLatin1(qVersion()));
}
