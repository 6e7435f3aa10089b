/*
 * Checks TParamHolder, which reads and writes text values under one registry key, put together
 * from a root, a base key and a subkey. SetActive opens that key and creates it when it is absent;
 * until that has worked, reads give the caller's default and writes report success without
 * storing. Between BeginLoading and Loaded the settings are only kept, and Loaded applies them.
 * Tests that touch a store pass a temporary folder, where each root is a file such as HKLM.reg.
 */
#include "registry/ParamHolder.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using testsupport::TempDir;

TEST(ParamHolder, BaseKeyTakesARootNameAtItsStart) {
  struct Case {
    QString Text;
    TParamHolder::TRootKey Root;
    QString BaseKey;
  } Cases[] = {
      {"\\HKEY_LOCAL_MACHINE\\Software\\X", TParamHolder::RK_LOCAL_MACHINE, "Software\\X"},
      {"hkey_users\\Software", TParamHolder::RK_USERS, "Software"},
      {"HKEY_CURRENT_CONFIG", TParamHolder::RK_CURRENT_CONFIG, ""},
      {"Software\\HKEY_USERS", TParamHolder::RK_CURRENT_USER, "Software\\HKEY_USERS"},
      {"\\\\\\Software\\Quarn", TParamHolder::RK_CURRENT_USER, "Software\\Quarn"},
      {"x\\\\HKEY_USERS", TParamHolder::RK_CURRENT_USER, "x\\\\HKEY_USERS"},
  };
  for (const Case& C : Cases) {
    // A new holder for each case, so that a root set by the one before cannot pass for the
    // default.
    TParamHolder H;
    H.SetBaseKey(C.Text);
    EXPECT_EQ(H.GetRegRoot(), C.Root) << C.Text.toStdString();
    EXPECT_EQ(H.GetBaseKey(), C.BaseKey) << C.Text.toStdString();
  }
  TParamHolder H;
  H.SetBaseKey("Software\\Quarn\\Velmora");
  EXPECT_EQ(H.FullKeyPath(), "Software\\Quarn\\Velmora");
  H.SetSubKey("\\settings\\");
  // The subkey loses its leading backslash but keeps the trailing one, which only the full path
  // drops.
  EXPECT_EQ(H.GetSubKey(), "settings\\");
  EXPECT_EQ(H.FullKeyPath(), "Software\\Quarn\\Velmora\\settings");
}

TEST(ParamHolder, ActivationCreatesTheKeyAndValuesRoundTrip) {
  TempDir Dir;
  TParamHolder PH(nullptr, Dir.qpath());
  PH.SetRegRoot(TParamHolder::RK_LOCAL_MACHINE);
  PH.SetBaseKey("Software\\Quarn\\Velmora");
  EXPECT_FALSE(PH.GetExists());
  // Inactive: nothing is written, yet the caller hears success.
  EXPECT_TRUE(PH.WriteString("Completion_Status", "idle"));
  EXPECT_FALSE(std::filesystem::exists(Dir / "HKLM.reg"));
  EXPECT_EQ(PH.ReadString("Completion_Status", "dflt"), "dflt");

  PH.SetActive(true);
  ASSERT_TRUE(PH.GetActive());
  EXPECT_TRUE(PH.GetCreated());
  EXPECT_TRUE(PH.WriteString("Completion_Status", "idle"));
  EXPECT_EQ(PH.ReadString("COMPLETION_STATUS", "dflt"), "idle");
  EXPECT_TRUE(PH.WriteString("Dvd_Folder", ""));
  EXPECT_EQ(PH.ReadString("Dvd_Folder", "none"), "none");  // an empty text reads as the default

  TRegistryStore Store(TRegRoot::LocalMachine, Dir.qpath());
  // Stored as a number, so the text read below falls back to the default instead of converting it.
  ASSERT_TRUE(Store.WriteDWord("Software\\Quarn\\Velmora", "Number", 5));
  EXPECT_EQ(PH.ReadString("Number", "not a string"), "not a string");
  EXPECT_EQ(Store.ReadString("Software\\Quarn\\Velmora", "Completion_Status"), QString("idle"));

  // The root now comes from the text, and the key exists already: activation opens it and
  // GetCreated stays false.
  TParamHolder Second(nullptr, Dir.qpath());
  Second.SetBaseKey("HKEY_LOCAL_MACHINE\\software\\quarn\\velmora");
  EXPECT_TRUE(Second.GetExists());
  Second.SetActive(true);
  EXPECT_TRUE(Second.GetActive());
  EXPECT_FALSE(Second.GetCreated());
  EXPECT_EQ(Second.ReadString("Completion_Status", ""), "idle");
  Second.SetAccess(TParamHolder::OM_READONLY);
  EXPECT_TRUE(Second.GetActive());
  // Unlike the inactive holder above, an active read-only one reports the refused write.
  EXPECT_FALSE(Second.WriteString("Completion_Status", "ok"));
  EXPECT_EQ(PH.ReadString("Completion_Status", ""), "idle");
}

TEST(ParamHolder, ARootWithoutStoreStaysInactiveAndSaysSo) {
  TempDir Dir;
  TParamHolder H(nullptr, Dir.qpath());
  QString Logged;
  H.OnLog = [&](const void* Sender, TSeverity S, const QString& F, const TFmtArgs& A) {
    EXPECT_EQ(S, EVT_WARNING);
    // The holder itself, not its logging part (which lies after the QObject).
    EXPECT_EQ(Sender, static_cast<const void*>(&H));
    Logged = SafeFormat(F, A);
  };
  H.SetBaseKey("HKEY_CLASSES_ROOT\\.avi");
  H.SetActive(true);
  EXPECT_FALSE(H.GetActive());
  EXPECT_FALSE(H.GetExists());
  EXPECT_TRUE(Logged.contains(".avi")) << Logged.toStdString();
  EXPECT_TRUE(H.WriteString("x", "y"));
}

TEST(ParamHolder, LoadingOnlyStoresUntilLoaded) {
  TempDir Dir;
  TParamHolder H(nullptr, Dir.qpath());
  H.BeginLoading();
  // Activation comes before the base key is known. Acting on it at once would open the wrong key,
  // so it waits for Loaded.
  H.SetActive(true);
  H.SetBaseKey("Software\\Quarn\\Velmora");
  EXPECT_TRUE(H.WriteString("Completion_Status", "idle"));
  EXPECT_FALSE(std::filesystem::exists(Dir / "HKCU.reg"));
  H.Loaded();
  EXPECT_TRUE(H.GetActive());
  EXPECT_TRUE(H.GetCreated());
}
