#include "TextStorage.h"

#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {
const QStringList kEnglish{"Cancel", "Duration: %s", "Cancel", "Operation complete."};
}

TEST(TextStorage, TranslateFindsTheFirstKeyRegardlessOfCase) {
  TTextStorage Ts(nullptr, "Ts", kEnglish);
  EXPECT_EQ(Ts.objectName(), "Ts");
  EXPECT_EQ(Ts.Translate("Not in the table"), "Not in the table");
  Ts.SetItems({"Annuler", "Dur\u00e9e : %s", "Second", "Op\u00e9ration termin\u00e9e."});
  EXPECT_EQ(Ts.Translate("CANCEL"), "Annuler");  // the first of two equal keys
  EXPECT_EQ(Ts.TranslateFmt("duration: %s", {QString("1:00")}), "Dur\u00e9e : 1:00");
  // Switching again starts from the English keys, never from the previous language.
  Ts.SetItems({"Abbrechen", "Dauer: %s"});
  EXPECT_EQ(Ts.Translate("Cancel"), "Abbrechen");
  EXPECT_EQ(Ts.Translate("Annuler"), "Annuler");
  EXPECT_EQ(Ts.Translate("Operation complete."), "Operation complete.");  // short file: English stays
  // A translation whose placeholders do not fit its arguments gives way to the
  // English text, so the value is still shown; English that cannot be filled
  // either stays as it is.
  Ts.SetItems({"Abbrechen", "Dauer: %d"});
  EXPECT_EQ(Ts.TranslateFmt("Duration: %s", {QString("1:00")}), "Duration: 1:00");
  EXPECT_EQ(Ts.TranslateFmt("Duration: %s", TFmtArgs{}), "Duration: %s");
  EXPECT_EQ(FillTranslatedFormat("%d files", "%s Dateien", TFmtArgs{3}), "3 files");
}

TEST(TextStorage, KeysAreTheItemsWhenLoadingEnds) {
  TTextStorage Ts;
  Ts.setProperty("Items", QStringList{"Close", "Open"});
  Ts.Loaded();
  Ts.SetItem(1, "Ouvrir");
  Ts.SetItem(7, "ignored");
  EXPECT_EQ(Ts.Keys(), (QStringList{"Close", "Open"}));
  EXPECT_EQ(Ts.Translate("open"), "Ouvrir");
  EXPECT_EQ(Ts.property("Items").toStringList(), (QStringList{"Close", "Ouvrir"}));
}

TEST(TextStorage, AReadOnAnotherThreadSeesOneWholeTable) {
  TTextStorage Ts(nullptr, "TsEngine", kEnglish);
  const QStringList A{"A-Cancel", "A-Duration %s", "A2", "A-Done"};
  const QStringList B{"B-Cancel", "B-Duration %s", "B2", "B-Done"};
  std::atomic<bool> Stop{false};
  std::atomic<int> Bad{0}, Reads{0};
  std::thread Reader([&] {
    while (!Stop.load() || Reads.load() < 1000) {
      const QString T = Ts.Translate("Operation complete.");
      if (T != "Operation complete." && T != "A-Done" && T != "B-Done") ++Bad;
      const QString F = Ts.TranslateFmt("Duration: %s", {QString("5")});
      if (F != "Duration: 5" && F != "A-Duration 5" && F != "B-Duration 5") ++Bad;
      ++Reads;
    }
  });
  for (int i = 0; i < 2000; ++i) Ts.SetItems(i % 2 ? A : B);
  Stop = true;
  Reader.join();
  EXPECT_EQ(Bad.load(), 0);
}
