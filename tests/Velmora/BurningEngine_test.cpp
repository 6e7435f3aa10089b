// The burning engine over the library's fake backend: event dispatch, media
// state, the lists and the calls each operation makes.

#include "BurningEngineProbe.h"

#include "hwe/HweFake.h"

#include "../Common/LocaleGuard.h"
#include "TestSupport.h"

#include <clocale>

using testsupport::EnvGuard;

namespace {

// Fields other than the name and the letter keep the defaults of THweFakeWriter.
THweFakeWriter Writer(const std::string& Name, char Letter) {
  THweFakeWriter w;
  w.Name = Name;
  w.Letter = Letter;
  return w;
}

class BurningEngineTest : public ::testing::Test {
protected:
  // As a fixture member this is set before the test body makes an engine and outlives the probes
  // local to that body, so the variable is in place for the whole life of each engine.
  EnvGuard Backend{"VELMORA_HWE_BACKEND", "fake"};

  // One fake writer 'E' holding Media, selected.
  std::unique_ptr<TEngineProbe> Probe(const THweMedia& Media = THweFake::NoDisc(), bool WithLog = true,
                                      THweFakeSetup Setup = {}) {
    Setup.Writers[0].Media = Media;
    // The setup has to be handed over before the probe is made, because the engine opens its
    // backend while it is constructed.
    THweFake::SetNextSetup(Setup);
    auto p = std::make_unique<TEngineProbe>(WithLog);
    // Fake follows the engine made last. A test that calls Probe in a loop therefore talks to the
    // fake of the current round.
    Fake = THweFake::Of(p->Engine->FHandle);
    EXPECT_NE(Fake, nullptr);
    return p;
  }
  // Waits until the fake has raised everything asked so far and the GUI
  // thread has handled it.
  void Settle(TEngineProbe& P) {
    // The order matters: first the fake finishes raising its events, then the GUI thread's queue
    // is run. The other way round, an event raised late would still be queued when the test looks.
    Fake->WaitIdle();
    // A condition that never holds and a limit of 0 seconds make WaitFor run the queue and give up
    // at once. The extra pass afterwards takes what the handlers themselves have posted.
    P.WaitFor([] { return false; }, 0);
    QCoreApplication::processEvents();
  }

  THweFake* Fake = nullptr;
};

}  // namespace

TEST_F(BurningEngineTest, MessagesGoToTheLogWithTheSeverityOfTheirPrefix) {
  struct Row {
    const char* Text;
    TSeverity Severity;
    const char* Logged;
  };
  // A prefix counts only with its exact case and the blank after the colon, and just one is taken
  // off, so "Error: Warning: both" keeps its second. Text after a prefix may be empty. The row
  // with 100% shows that a percent sign comes through unchanged, as the log text is passed without
  // arguments.
  const Row rows[] = {
      {"Critical error: X", EVT_CRITICAL, "X"},
      {"Error: disc full", EVT_ERROR, "disc full"},
      {"Error:X", EVT_INFO, "Error:X"},  // no blank: no prefix
      {"error: x", EVT_INFO, "error: x"},
      {"Warning: slow", EVT_WARNING, "slow"},
      {"Warning: ", EVT_WARNING, ""},
      {"Info: written", EVT_INFO, "written"},
      {"Error: Warning: both", EVT_ERROR, "Warning: both"},
      {"plain \xC3\xA9t\xC3\xA9 100%", EVT_INFO, "plain \xC3\xA9t\xC3\xA9 100%"},
  };
  auto p = Probe();
  for (const Row& r : rows) Fake->InjectText(r.Text);
  Settle(*p);
  // The count is fatal because the loop below indexes the log by row.
  ASSERT_EQ(p->Logs.size(), std::size(rows)) << p->Describe();
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(p->Logs[i].Severity, rows[i].Severity) << rows[i].Text;
    EXPECT_EQ(p->Logs[i].Text, QString::fromUtf8(rows[i].Logged)) << rows[i].Text;
  }
  EXPECT_EQ(p->Count(HWE_EVENT_MESSAGE), 0);  // the notify event does not see them
}

TEST_F(BurningEngineTest, MediaEventsSetTheReadyStateFromTheMediaStatus) {
  struct Row {
    int Status;
    bool Before;
    bool After;
  };
  // Status 0 and 1 make the engine ready, and 2, 3 and 4 make it not ready. Other values such as 9
  // and -1 leave the state as it was, which is why 9 is tried from both sides.
  const Row rows[] = {{0, false, true}, {1, false, true}, {2, true, false}, {3, true, false},
                      {4, true, false}, {9, true, true},  {9, false, false}, {-1, true, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "status " << r.Status << " from " << r.Before);
    // The first disc only brings the engine into the starting state: a blank one makes it ready, a
    // closed one does not.
    auto p = Probe(r.Before ? THweFake::BlankDisc(0x1B, 1000) : THweFake::ClosedDisc());
    p->Engine->SetWriter(0);
    Settle(*p);
    ASSERT_EQ(p->Engine->MediaReady(), r.Before);
    THweMedia m = THweFake::ClosedDisc();
    m.Status = r.Status;
    Fake->SetMedia(0, m);
    p->Engine->SetWriter(0);  // the library reads the media again
    // The event carries 0 in each row, so a differing outcome can only come from the media status
    // the engine asks for.
    Fake->Inject(HWE_EVENT_MEDIA, 0);
    Settle(*p);
    EXPECT_EQ(p->Engine->MediaReady(), r.After) << p->Describe();
  }
}

TEST_F(BurningEngineTest, OtherEventsReachOnNotifyInOrderOnTheGuiThread) {
  // Without a log handler, message texts are delivered to OnNotify. With one they would go to the
  // log and be missing from the event list compared here.
  auto p = Probe(THweFake::BlankDisc(0x1B, 1000), /*WithLog=*/false);
  p->Engine->SetWriter(0);
  Settle(*p);
  ASSERT_TRUE(p->Engine->MediaReady());
  // Selecting the writer has raised a media event of its own, which would shift the comparison by
  // one.
  p->Events.clear();
  std::vector<std::pair<int, std::intptr_t>> sent;
  for (int i = 0; i < 60; ++i) {
    // The types repeat every nine events. For i = 7 the type is 10, a message, and for i = 9 it is
    // 0 again.
    const int type = std::vector<int>{0, 1, 4, 5, 6, 7, 8, 10, 11}[i % 9];
    if (type == HWE_EVENT_MESSAGE) {
      // The fake frees its text as soon as the callback returns; the handler
      // reads the engine's copy (AddressSanitizer would see the other).
      Fake->InjectText("Info: message " + std::to_string(i));
    } else {
      Fake->Inject(type, i * 100);
    }
    // A message's value is a pointer to its text and cannot be foretold, so 0 only fills the slot
    // and the text is compared instead.
    sent.emplace_back(type, type == HWE_EVENT_MESSAGE ? 0 : i * 100);
  }
  // The engine was ready up to here, so the state checked at the end can only have been cleared by
  // this event.
  Fake->Inject(HWE_EVENT_NO_MEDIA, 0);
  sent.emplace_back(HWE_EVENT_NO_MEDIA, 0);
  Settle(*p);
  ASSERT_EQ(p->Events.size(), sent.size()) << p->Describe();
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(p->Events[i].Type, sent[i].first);
    EXPECT_TRUE(p->Events[i].OnGuiThread);
    // The text still has its "Info: " prefix, since prefixes are split off only on the way to the
    // log.
    if (sent[i].first == HWE_EVENT_MESSAGE) EXPECT_EQ(p->Events[i].Text, "Info: message " + std::to_string(i));
    else EXPECT_EQ(p->Events[i].Value, sent[i].second);
  }
  EXPECT_FALSE(p->Engine->MediaReady());  // event 3
}

TEST_F(BurningEngineTest, AThrowingHandlerStopsNothing) {
  auto p = Probe();
  int calls = 0;
  p->Engine->OnNotify = [&](TAbstractHeadlessEngine*, int, std::intptr_t) {
    ++calls;
    // One handler throws a standard exception and the other a plain int, so catching
    // std::exception alone would not be enough.
    throw std::runtime_error("handler failed");
  };
  p->Engine->OnLog = [&](const void*, TSeverity, const QString&, const TFmtArgs&) {
    ++calls;
    throw 42;
  };
  Fake->Inject(HWE_EVENT_WRITING, 1);
  Fake->InjectText("Error: x");
  Fake->Inject(HWE_EVENT_WRITING, 2);
  Settle(*p);
  // Two notify events and one message make three calls. The third arrives although both handlers
  // have thrown before it.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(p->Engine->GetDvdWritersCount(), 1);  // the library still answers
}

TEST_F(BurningEngineTest, EventsStillQueuedWhenTheEngineGoesAreDropped) {
  auto p = Probe();
  // The counter is shared with the handler by value, so it stays valid whichever of the two goes
  // first.
  auto calls = std::make_shared<int>(0);
  p->Engine->OnNotify = [calls](TAbstractHeadlessEngine*, int, std::intptr_t) { ++*calls; };
  for (int i = 0; i < 50; ++i) Fake->Inject(HWE_EVENT_WRITING, i);
  for (int i = 0; i < 50; ++i) Fake->InjectText("Info: queued");
  // Settle would run the GUI queue and deliver the events. Waiting for the fake alone leaves all
  // 100 of them queued when the engine is destroyed.
  Fake->WaitIdle();  // all raised, none handled: the GUI thread has not run yet
  p->Engine.reset();
  // Several rounds give leftover events a chance to reach the handler, which must not be called
  // any more.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(*calls, 0);
}

TEST_F(BurningEngineTest, WriteSpeedsAreFormattedWithAPointInEveryLocale) {
  struct Row {
    std::vector<float> Factors;
    std::vector<QString> Texts;
  };
  // Fifty is also the number of speeds the engine asks the library for, so this list fills the
  // request completely.
  std::vector<float> fifty;
  for (int i = 1; i <= 50; ++i) fifty.push_back(static_cast<float>(i));
  // A factor of 0 is left out, the order is fastest first whatever order the drive gives, and
  // decimals are shown only as far as needed.
  const Row rows[] = {
      {{16, 8, 4, 0}, {"x16", "x8", "x4"}},
      {{2.4f}, {"x2.4"}},
      {{12.5f}, {"x12.5"}},
      {{1.25f, 20}, {"x20", "x1.25"}},
  };
  for (int pass = 0; pass < 2; ++pass) {
    std::unique_ptr<LocaleGuard> locale;
    // The name is copied into a string because a later setlocale call may overwrite the buffer it
    // returns.
    std::string oldNumeric = std::setlocale(LC_NUMERIC, nullptr);
    if (pass == 1) {
      // German writes a comma for the decimal point. The guard changes Qt's default locale and the
      // call below the C library's, so neither way of formatting may let a comma through.
      locale = std::make_unique<LocaleGuard>(QLocale(QLocale::German, QLocale::Germany));
      // Where the locale is not installed, setlocale returns null and leaves the current one in
      // place.
      std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // where it exists
    }
    for (const Row& r : rows) {
      auto p = Probe(THweFake::BlankDisc(0x1B, 1000, r.Factors));
      p->Engine->SetWriter(0);
      Settle(*p);
      // The old entry has to be gone afterwards, which the size check shows.
      TEngineList list = {{"old", 1}};
      p->Engine->FillWriteSpeeds(&list);
      ASSERT_EQ(list.size(), static_cast<qsizetype>(r.Texts.size()));
      for (size_t i = 0; i < r.Texts.size(); ++i) EXPECT_EQ(list[i].Text, r.Texts[i]);
      // The item's object is the raw speed, the factor times 1385 rounded to a whole number: 16
      // gives 22160 and 12.5 gives 17312.5, so 17313. The first item is the fastest.
      EXPECT_EQ(list[0].Object, std::lround(*std::max_element(r.Factors.begin(), r.Factors.end()) * 1385));
      p->Engine->FillWriteSpeeds(nullptr);  // asks, fills nothing
    }
    auto p = Probe(THweFake::BlankDisc(0x1B, 1000, fifty));
    p->Engine->SetWriter(0);
    Settle(*p);
    TEngineList list;
    p->Engine->FillWriteSpeeds(&list);
    ASSERT_EQ(list.size(), 50);
    EXPECT_EQ(list.front().Text, "x50");
    EXPECT_EQ(list.back().Text, "x1");
    std::setlocale(LC_NUMERIC, oldNumeric.c_str());
  }
}

TEST_F(BurningEngineTest, TheWriteSpeedIsTheRawSpeedOfTheChosenItem) {
  auto p = Probe(THweFake::BlankDisc(0x1B, 1000, {16, 8, 4}));
  p->Engine->SetWriter(0);
  Settle(*p);
  TEngineList list;
  p->Engine->FillWriteSpeeds(&list);
  // Clearing the record leaves only the calls made by SetWriteSpeed for the comparison.
  Fake->ClearCalls();
  // Item 1 is x8, and 8 * 1385 = 11080 is the value handed to the library.
  p->Engine->SetWriteSpeed(&list, 1);
  // The list has three items, so index 3 is one past the end. Like -1 and a null list, it must not
  // lead to a library call.
  p->Engine->SetWriteSpeed(&list, 3);
  p->Engine->SetWriteSpeed(&list, -1);
  p->Engine->SetWriteSpeed(nullptr, 0);
  EXPECT_EQ(Fake->Calls(), std::vector<std::string>{"Hwe_SetWriteSpeed(11080)"});
}

TEST(BurningEngine, MediaProfileNames) {
  const std::pair<int, const char*> named[] = {
      {1, "HDD"},          {2, "Removable HDD"},
      {3, "MO Erasable"},  {4, "Optical WORM"},
      {5, "AS-MO"},        {8, "CD-ROM"},
      {9, "CD-R"},         {10, "CD-RW"},
      {16, "DVD-ROM"},     {17, "DVD-R"},
      {18, "DVD-RAM"},     {19, "DVD-RW"},
      {20, "DVD-RW Sequential"},
      {21, "Dual Layer DVD-R Sequential"},
      {22, "Dual Layer DVD-R Jump recording"},
      {26, "DVD+RW"},      {27, "DVD+R"},
      {32, "DD CD-ROM"},   {33, "DD CD-R"},
      {34, "DD CD-RW"},    {42, "Dual Layer DVD+RW"},
      {43, "Dual Layer DVD+R"},
      {64, "BD-ROM"},      {65, "BD-R"},
      {66, "BD-RE"},       {128, "HD-BURN CD-ROM"},
      {129, "HD-BURN CD-R"},
      {130, "HD-BURN CD-RW"},
  };
  // The count catches a row lost or added by accident, which the loop alone would not notice.
  static_assert(std::size(named) == 28);
  QString name;
  for (const auto& [profile, text] : named) {
    MediaProfileName(profile, name);
    EXPECT_EQ(name, QString::fromLatin1(text)) << profile;
  }
  // 0x1001B has the low 16 bits of DVD+R and -27 its absolute value, so the profile must be
  // compared whole. The others fall into gaps of the table or beyond its end.
  for (int profile : {0, 6, 0x2F, 0xFFFF, 0x1001B, -27}) {
    // The preset value shows that an unknown profile clears the name rather than leaving it alone.
    name = "x";
    MediaProfileName(profile, name);
    EXPECT_TRUE(name.isEmpty()) << profile;
  }
}

TEST(BurningEngine, CompletionTexts) {
  const auto table = WriteCompletionTable();
  ASSERT_EQ(table.size(), 19u);
  // Codes 0 to 17 stand at the index of the same number. The table has one entry more than this
  // loop covers.
  for (int code = 0; code <= 17; ++code) EXPECT_EQ(table[code].Code, code);
  EXPECT_EQ(WriteCompletionText(HWE_WRITE_SUCCESS), "Writing sucessfully completed");
  EXPECT_EQ(WriteCompletionText(HWE_WRITE_FAILED), "Write Failed - write error or aborted by user");
  EXPECT_EQ(WriteCompletionText(HWE_WRITE_IFO_BUP_MISSING), "Write Failed - IFO / BUP missing");
  // Codes above and below the table both get the general text.
  EXPECT_EQ(WriteCompletionText(99), "Unknown write completion status");
  EXPECT_EQ(WriteCompletionText(-1), "Unknown write completion status");
}

TEST_F(BurningEngineTest, WritersAndDevicesAreListedWithTheirLetters) {
  THweFakeSetup setup;
  setup.Writers = {Writer("First writer", 'E'), Writer("Second \xC3\xA9", 'G')};
  auto p = Probe(THweFake::NoDisc(), true, setup);
  // There are more old entries than writers, so a list that was only overwritten from the front
  // would keep one of them.
  TEngineList writers = {{"stale", 1}, {"stale", 2}, {"stale", 3}};
  p->Engine->ListWriters(&writers);
  const TEngineList want = {{"First writer", 'E'}, {QString::fromUtf8("Second \xC3\xA9"), 'G'}};
  // Each item's object is the code of the drive letter, and the names arrive as UTF-8.
  EXPECT_EQ(writers, want);
  TEngineList devices = {{"stale", 1}};
  p->Engine->ListDevices(&devices);
  EXPECT_EQ(devices, want);
  // A null list is accepted by both functions.
  p->Engine->ListWriters(nullptr);
  p->Engine->ListDevices(nullptr);
  EXPECT_EQ(p->Engine->GetWriterDosDevice(1), QChar('G'));
  // With two writers, index 2 is past the end and gives the null character in place of a letter.
  EXPECT_EQ(p->Engine->GetWriterDosDevice(2), QChar(0));
}

TEST_F(BurningEngineTest, EachOperationMakesItsLibraryCall) {
  // Made is the complete record of library calls for one operation, in order, so an additional
  // call fails the row as well as a missing one.
  struct Row {
    const char* Name;
    std::function<void(TBurningEngine&)> Call;
    std::vector<std::string> Made;
  };
  // Flags reach the library as -1 and 0. Drive letters go over as character codes, 'E' as 69 and
  // 'e' as 101, without a change of case. The second number in the name and list calls is the
  // buffer size, 256 for names of writers and 1024 for device names and media lists.
  const Row rows[] = {
      {"GetMediaStatus", [](TBurningEngine& e) { e.GetMediaStatus(); }, {"Hwe_GetMediaStatus()"}},
      {"GetDvdWritersCount", [](TBurningEngine& e) { e.GetDvdWritersCount(); }, {"Hwe_GetDvdWritersCount()"}},
      {"GetDvdReadersCount", [](TBurningEngine& e) { e.GetDvdReadersCount(); }, {"Hwe_GetDvdReadersCount()"}},
      {"GetWriteStatus", [](TBurningEngine& e) { e.GetWriteStatus(); }, {"Hwe_GetWriteStatus()"}},
      {"GetLayerStatus", [](TBurningEngine& e) { e.GetLayerStatus(); }, {"Hwe_GetLayerStatus()"}},
      {"GetMediaType", [](TBurningEngine& e) { e.GetMediaType(); }, {"Hwe_GetMediaType()"}},
      {"GetDvdWriterName", [](TBurningEngine& e) { QString n; e.GetDvdWriterName(1, n); }, {"Hwe_GetDvdWriterName(1,256)"}},
      {"GetEnablePolling", [](TBurningEngine& e) { e.GetEnablePolling(); }, {"Hwe_GetEnablePolling()"}},
      {"SetEnablePolling", [](TBurningEngine& e) { e.SetEnablePolling(true); e.SetEnablePolling(false); },
       {"Hwe_SetEnablePolling(-1)", "Hwe_SetEnablePolling(0)"}},
      {"GetSendWebStats", [](TBurningEngine& e) { e.GetSendWebStats(); }, {"Hwe_GetSendWebStats()"}},
      {"SetSendWebStats", [](TBurningEngine& e) { e.SetSendWebStats(true); }, {"Hwe_SetSendWebStats(-1)"}},
      {"GetDontAutoEject", [](TBurningEngine& e) { e.GetDontAutoEject(); }, {"Hwe_GetDontAutoEject()"}},
      {"SetDontAutoEject", [](TBurningEngine& e) { e.SetDontAutoEject(false); }, {"Hwe_SetDontAutoEject(0)"}},
      {"GetPreferDVDRSao", [](TBurningEngine& e) { e.GetPreferDVDRSao(); }, {"Hwe_GetPreferDVDRSao()"}},
      {"SetPreferDVDRSao", [](TBurningEngine& e) { e.SetPreferDVDRSao(true); }, {"Hwe_SetPreferDVDRSao(-1)"}},
      {"ListWriters", [](TBurningEngine& e) { TEngineList l; e.ListWriters(&l); },
       {"Hwe_GetDvdWritersCount()", "Hwe_GetDvdWriterName(0,256)", "Hwe_GetWriterDosDevice(0)",
        "Hwe_GetDvdWriterName(1,256)", "Hwe_GetWriterDosDevice(1)"}},
      {"StartDataWriting", [](TBurningEngine& e) { e.StartDataWriting("/a", "b"); }, {"Hwe_StartDataWriting(/a,b)"}},
      {"StartIsoWriting", [](TBurningEngine& e) { e.StartIsoWriting("/x.iso"); }, {"Hwe_StartIsoWriting(/x.iso)"}},
      {"Blank", [](TBurningEngine& e) { e.Blank(true, false); }, {"Hwe_Blank(-1,0)"}},
      {"SetWriter", [](TBurningEngine& e) { e.SetWriter(0); }, {"Hwe_SetWriter(0)"}},
      {"AbortWrite", [](TBurningEngine& e) { e.AbortWrite(); }, {"Hwe_AbortWrite()"}},
      {"OpenTray", [](TBurningEngine& e) { e.OpenTray(); }, {"Hwe_OpenTray()"}},
      {"CloseTray", [](TBurningEngine& e) { e.CloseTray(); }, {"Hwe_CloseTray()"}},
      {"LockTray", [](TBurningEngine& e) { e.LockTray(); }, {"Hwe_LockTray()"}},
      {"UnlockTray", [](TBurningEngine& e) { e.UnlockTray(); }, {"Hwe_UnlockTray()"}},
      {"GetMediaVolumeName", [](TBurningEngine& e) { QString n; EXPECT_EQ(e.GetMediaVolumeName(n), 0); },
       {"Hwe_GetMediaVolumeName(256)"}},
      {"EmptyMediaSize", [](TBurningEngine& e) { e.EmptyMediaSize(); }, {"Hwe_EmptyMediaSize()"}},
      {"GetSuitableMediaList",
       [](TBurningEngine& e) {
         // The engine takes sectors and the library bytes: 2300000 * 2048 = 4710400000, which no
         // longer fits in 32 bits. That is more than the 2295104 sectors of the blank DVD+R used
         // in this file, so only dual layer media are left.
         QString l;
         EXPECT_GT(e.GetSuitableMediaList(2300000, l), 0);
         EXPECT_EQ(l, "Dual Layer DVD-R Sequential, Dual Layer DVD+R");
       },
       {"Hwe_GetSuitableMediaList(4710400000,1024)"}},
      {"GetWriterMode", [](TBurningEngine& e) { e.GetWriterMode(3); }, {"Hwe_GetWriterMode(3)"}},
      {"SetWriterMode", [](TBurningEngine& e) { e.SetWriterMode(1, 2); }, {"Hwe_SetWriterMode(1,2)"}},
      {"SetMediaToRom", [](TBurningEngine& e) { e.SetMediaToRom(true); }, {"Hwe_SetMediaToRom(-1)"}},
      {"GetDriveStatus", [](TBurningEngine& e) { e.GetDriveStatus('E'); }, {"Hwe_GetDriveStatus(69)"}},
      {"GetDeviceName", [](TBurningEngine& e) { QString n; e.GetDeviceName('E', n); }, {"Hwe_GetDeviceName(69,1024)"}},
      {"SetWriterBydosDevice", [](TBurningEngine& e) { EXPECT_TRUE(e.SetWriterBydosDevice('e')); },
       {"Hwe_SetWriterBydosDevice(101)"}},
      {"GetWriterDosDevice", [](TBurningEngine& e) { EXPECT_EQ(e.GetWriterDosDevice(0), QChar('E')); },
       {"Hwe_GetWriterDosDevice(0)"}},
      {"DmaEnabled", [](TBurningEngine& e) { e.DmaEnabled('F'); }, {"Hwe_DmaEnabled(70)"}},
      {"GetWriterSupportedMediaList", [](TBurningEngine& e) { QString l; e.GetWriterSupportedMediaList(l); },
       {"Hwe_GetWriterSupportedMediaList(1024)"}},
      {"IsDvdWriter", [](TBurningEngine& e) { e.IsDvdWriter(); }, {"Hwe_IsDvdWriter()"}},
      {"FillWriteSpeeds", [](TBurningEngine& e) { TEngineList l; e.FillWriteSpeeds(&l); },
       {"Hwe_GetMediaWriteSpeeds(50)", "Hwe_GetWriteSpeeds(50)"}},
      {"StartWriting", [](TBurningEngine& e) { e.StartWriting(QString::fromUtf8("/dvd/\xC3\x89t\xC3\xA9"), "MY_DVD"); },
       {"Hwe_StartWriting(/dvd/\xC3\x89t\xC3\xA9,MY_DVD)"}},
  };
  THweFakeSetup setup;
  setup.Writers = {Writer("First", 'E'), Writer("Second", 'G')};
  auto p = Probe(THweFake::NoDisc(), true, setup);
  // Constructing the engine registers the callback and makes no other library call.
  EXPECT_EQ(Fake->Calls(), std::vector<std::string>{"Hwe_RegisterCallback(1)"});
  for (const Row& r : rows) {
    // The record is emptied for each row, as all rows share one engine and one fake.
    Fake->ClearCalls();
    r.Call(*p->Engine);
    EXPECT_EQ(Fake->Calls(), r.Made) << r.Name;
  }
  p->WaitForEnd();  // the burn without a disc ends
}

TEST_F(BurningEngineTest, LongNamesAreCutOnACharacterBoundary) {
  THweFakeSetup setup;
  std::string name;
  // A buffer of 256 bytes holds 255 and the NUL. At 2 bytes a character 127 fit, and a 128th would
  // need byte 256. The euro sign takes 3 bytes, so 85 of them fill the 255 exactly.
  for (int i = 0; i < 150; ++i) name += "\xC3\xA9";  // 300 bytes
  std::string euro;
  for (int i = 0; i < 100; ++i) euro += "\xE2\x82\xAC";
  setup.Writers = {Writer(name, 'E'), Writer(euro, 'F')};
  auto p = Probe(THweFake::NoDisc(), true, setup);
  QString got;
  p->Engine->GetDvdWriterName(0, got);
  EXPECT_EQ(got, QString(127, QChar(0xE9)));  // 254 of the 255 bytes before the NUL
  p->Engine->GetDvdWriterName(1, got);
  EXPECT_EQ(got, QString(85, QChar(0x20AC)));
  // The same 300-byte name comes back whole here because this call has the larger buffer.
  p->Engine->GetDeviceName('E', got);
  EXPECT_EQ(got, QString(150, QChar(0xE9)));  // fits in 1024
}

TEST_F(BurningEngineTest, FakeMediaStatesReachTheReadyStateAndOnNotify) {
  struct Row {
    const char* Name;
    THweMedia Media;
    int Event;
    int Status;
    bool Ready;
  };
  // The disc of 1000 sectors is ready too: the ready state depends on the media status, not on the
  // free space.
  const Row rows[] = {
      {"no disc", THweFake::NoDisc(), HWE_EVENT_NO_MEDIA, HWE_MEDIA_NONE, false},
      {"closed disc", THweFake::ClosedDisc(), HWE_EVENT_MEDIA, HWE_MEDIA_CLOSED, false},
      {"blank DVD+R", THweFake::BlankDisc(0x1B, 2295104, {16, 8}), HWE_EVENT_MEDIA, HWE_MEDIA_BLANK, true},
      {"too small", THweFake::BlankDisc(0x11, 1000), HWE_EVENT_MEDIA, HWE_MEDIA_BLANK, true},
      {"full RW", THweFake::FullRewritable(), HWE_EVENT_MEDIA, HWE_MEDIA_WRITABLE, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    auto p = Probe(r.Media);
    p->Engine->SetWriter(0);
    Settle(*p);
    // Selecting a writer raises exactly one event, with media or without.
    ASSERT_EQ(p->Events.size(), 1u) << p->Describe();
    EXPECT_EQ(p->Events[0].Type, r.Event);
    EXPECT_EQ(p->Engine->GetMediaStatus(), r.Status);
    EXPECT_EQ(p->Engine->MediaReady(), r.Ready);
    EXPECT_EQ(p->Engine->EmptyMediaSize(), r.Media.FreeSectors);
    EXPECT_EQ(p->Engine->GetMediaType(), r.Media.Profile);
    // Each selection reports the state again, even when nothing changed.
    p->Engine->SetWriterBydosDevice('E');
    Settle(*p);
    // The second event comes from the repeated selection by drive letter, with the same disc still
    // in the drive.
    EXPECT_EQ(p->Count(r.Event), 2);
  }
}

TEST_F(BurningEngineTest, PollingReportsChangesOnlyWhileItIsOn) {
  auto p = Probe(THweFake::NoDisc());
  p->Engine->SetWriter(0);
  Settle(*p);
  ASSERT_EQ(p->Count(HWE_EVENT_NO_MEDIA), 1);
  p->Engine->SetEnablePolling(false);
  // Two things change while polling is off, the disc and the number of devices, and neither may
  // raise an event.
  Fake->SetMedia(0, THweFake::BlankDisc(0x1B, 5000));
  Fake->SetDeviceCount(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // several poll periods
  Settle(*p);
  // The one event is still that of the selection at the start.
  EXPECT_EQ(p->Events.size(), 1u) << p->Describe();
  // Switched on, the disc inserted meanwhile is reported at once.
  p->Engine->SetEnablePolling(true);
  // The two changes are reported as separate events of no fixed order, so the wait covers both.
  ASSERT_TRUE(p->WaitFor([&] { return p->Count(HWE_EVENT_MEDIA) == 1 && p->Count(HWE_EVENT_DEVICES_CHANGED) == 1; }))
      << p->Describe();
  EXPECT_TRUE(p->Engine->MediaReady());
  for (const auto& e : p->Events)
    if (e.Type == HWE_EVENT_DEVICES_CHANGED) {
      // The event's value is the new number of devices, as set above.
      EXPECT_EQ(e.Value, 3);
    }
  // A disc taken out.
  Fake->SetMedia(0, THweFake::NoDisc());
  // The first no-media event came from selecting the empty drive, so the removal has to bring the
  // count to 2.
  ASSERT_TRUE(p->WaitFor([&] { return p->Count(HWE_EVENT_NO_MEDIA) == 2; })) << p->Describe();
  EXPECT_FALSE(p->Engine->MediaReady());
}

TEST_F(BurningEngineTest, ScriptedBurnsEndWithTheirCodeThen16OrWith17) {
  struct Row {
    const char* Name;
    THweMedia Media;
    bool Busy;
    std::vector<std::intptr_t> Completions;
  };
  // A burn that works ends with the success code alone. One that cannot start gives its reason
  // first and then the general failure code, so a reader of these events must not take the first
  // completion for the last.
  const Row rows[] = {
      {"good", THweFake::BlankDisc(0x1B, 2295104), false, {HWE_WRITE_SUCCESS}},
      {"closed disc", THweFake::ClosedDisc(), false, {HWE_WRITE_MEDIA_NOT_READY, HWE_WRITE_FAILED}},
      {"no disc", THweFake::NoDisc(), false, {HWE_WRITE_MEDIA_NOT_READY, HWE_WRITE_FAILED}},
      {"drive in use", THweFake::BlankDisc(0x1B, 2295104), true, {HWE_WRITE_DEVICE_BUSY, HWE_WRITE_FAILED}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    auto p = Probe(r.Media);
    // The drive is made busy before it is selected and before the burn is asked for.
    Fake->SetBusy(0, r.Busy);
    p->Engine->SetWriter(0);
    Settle(*p);
    // The event of the selection is dropped, so that the first one left belongs to the burn.
    p->Events.clear();
    p->Engine->StartWriting("/dvd", "MY_DVD");
    ASSERT_TRUE(p->WaitForEnd()) << p->Describe();
    // Anything the fake raised after the last completion is handled here too, so the check of the
    // last event shows that nothing follows it.
    Settle(*p);
    EXPECT_EQ(p->Completions(), r.Completions) << p->Describe();
    EXPECT_EQ(p->Events.front().Type, HWE_EVENT_WRITE_STARTED);
    EXPECT_EQ(p->Events.back().Type, HWE_EVENT_COMPLETED);
    // More than one completion means failure, and only then may an error stand in the log.
    EXPECT_EQ(p->HasLog(EVT_ERROR), r.Completions.size() > 1);
    if (r.Completions.size() == 1) {
      std::vector<int> types;
      for (const auto& e : p->Events) types.push_back(e.Type);
      // The full sequence is compared for the successful burn only: the start is 0, the four 7s
      // are its progress and 9 is the completion.
      EXPECT_EQ(types, (std::vector<int>{0, 1, 7, 7, 7, 7, 8, 9}));
    }
  }
}

TEST_F(BurningEngineTest, AbortAndASecondStartDuringABurn) {
  auto p = Probe(THweFake::BlankDisc(0x1B, 2295104));
  // The script would end in success, but the abort comes first, so that last entry must never be
  // reported.
  Fake->SetBurnScript({{HWE_EVENT_WRITING, 100, {}, false}, {HWE_EVENT_WRITING, 200, {}, true}, {HWE_EVENT_COMPLETED, HWE_WRITE_SUCCESS, {}, false}});
  p->Engine->SetWriter(0);
  Settle(*p);
  p->Engine->StartWriting("/dvd", "A");
  // Seeing the first progress event proves that the burn is under way before the second start is
  // tried.
  ASSERT_TRUE(p->WaitFor([&] { return p->Count(HWE_EVENT_WRITING) == 1; }));
  p->Engine->StartWriting("/dvd", "B");  // refused
  ASSERT_TRUE(p->WaitFor([&] { return p->HasLog(EVT_ERROR); })) << p->Describe();
  // The refusal shows in the log only. A completion event for it would look like the end of the
  // burn still running.
  EXPECT_EQ(p->Count(HWE_EVENT_COMPLETED), 0);
  // The return value tells whether there was a burn to stop, 1 here and 0 once it has ended.
  EXPECT_EQ(p->Engine->AbortWrite(), 1);
  ASSERT_TRUE(p->WaitForEnd());
  Settle(*p);
  // An abort gives the failure code alone, with no reason code before it as in the burns that
  // could not start.
  EXPECT_EQ(p->Completions(), std::vector<std::intptr_t>{HWE_WRITE_FAILED});
  EXPECT_EQ(p->Count(HWE_EVENT_WRITE_STARTED), 1);
  EXPECT_EQ(p->Engine->AbortWrite(), 0);  // nothing runs
}
