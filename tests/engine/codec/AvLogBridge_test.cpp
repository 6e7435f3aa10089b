/*
 * Checks how log fragments become whole lines for an installed sink. The fixture's sink appends
 * delivered lines and their levels to a vector; the tests log through AvLogText and AvLogFmt and
 * compare that vector, or install a sink of their own. Text stays pending until a line feed ends
 * it, so a test must finish its line before looking for it. Level and sink outlive a single test,
 * so each set-up sets both again.
 */
#include "codec/AvOwners.h"
#include "codec/U_AvUtils_50.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

struct Line {
  int level;
  std::string text;
};

class AvLogBridge : public ::testing::Test {
protected:
  void SetUp() override {
    // Text below the library's level is dropped, so a quieter level left by another test would
    // keep the info lines from arriving.
    av_log_set_level(AV_LOG_INFO);
    // Calls of the sink are serialised by the bridge, so no lock is needed here.
    SetAvLogSink([this](int level, const QString& text) { lines.push_back({level, text.toStdString()}); });
  }
  // The sink captures this fixture and must be gone before the fixture is destroyed.
  void TearDown() override { SetAvLogSink({}); }

  std::vector<std::string> Received() const {
    std::vector<std::string> t;
    for (const Line& l : lines) t.push_back(l.text);
    return t;
  }

  std::vector<Line> lines;
};

TEST_F(AvLogBridge, FragmentsAreJoinedIntoWholeLinesWithoutLineFeeds) {
  AvLogText(nullptr, AV_LOG_INFO, "part one, ");
  EXPECT_TRUE(lines.empty());
  AvLogText(nullptr, AV_LOG_WARNING, "part two\n");
  // The line feeds end a and b, the latter without its carriage return; c stays open until the
  // next call's lone line feed.
  AvLogText(nullptr, AV_LOG_ERROR, "a\nb\r\nc");
  AvLogText(nullptr, AV_LOG_ERROR, "\n");
  AvLogText(nullptr, AV_LOG_ERROR, "\n\r\n");  // blank lines are dropped
  AvLogText(nullptr, AV_LOG_ERROR, "bell\x07\x1b[2J\tend\n");
  // The bell and escape bytes each arrive as a question mark, while the tab is kept.
  ASSERT_EQ(Received(), (Texts{"part one, part two", "a", "b", "c", "bell??[2J\tend"}));
  EXPECT_EQ(lines[0].level, AV_LOG_INFO);  // the level the line began with
  EXPECT_EQ(lines[1].level, AV_LOG_ERROR);

  // A line longer than any fixed buffer arrives whole.
  const std::string longText(5000, 'x');
  AvLogText(nullptr, AV_LOG_INFO, QString::fromStdString(longText + "\n"));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines.back().text, longText);

  // A runaway message is cut to a bounded line instead of growing without limit.
  AvLogText(nullptr, AV_LOG_INFO, QString(200000, QChar('y')) + "\n");
  AvLogText(nullptr, AV_LOG_INFO, "next\n");
  // Six earlier lines, the cut one and next: the excess beyond 16384 characters neither forms
  // further lines nor runs into next.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[6].text.size(), 16u * 1024u);
  EXPECT_EQ(lines[7].text, "next");
}

TEST_F(AvLogBridge, TextsAreNeverTakenAsFormatsAndLevelsBelowTheLibrarysAreDropped) {
  AvLogText(nullptr, AV_LOG_INFO, "100% %s %n\n");
  AvLogFmt(nullptr, AV_LOG_INFO, "%d frames, %s\n", {3, "done"});
  AvLogFmt(nullptr, AV_LOG_INFO, "%d missing\n", {});  // cannot be filled: arrives as written
  AvLogText(nullptr, AV_LOG_DEBUG, "too chatty\n");
  EXPECT_EQ(Received(), (Texts{"100% %s %n", "3 frames, done", "%d missing"}));
}

TEST_F(AvLogBridge, ALineOfALibraryObjectNamesItsSource) {
  TAvCodecContextPtr ctx = MakeAvCodecContext(avcodec_find_encoder_by_name("mpeg2video"));
  ASSERT_TRUE(ctx);
  AvLogText(ctx.get(), AV_LOG_ERROR, "hello\n");
  ASSERT_EQ(lines.size(), 1u);
  // The object's address varies between runs, so only the text around it is compared.
  EXPECT_EQ(lines[0].text.rfind("[mpeg2video @ 0x", 0), 0u) << lines[0].text;
  EXPECT_TRUE(lines[0].text.ends_with("] hello")) << lines[0].text;
}

TEST_F(AvLogBridge, ChangingTheSinkEndsDeliveryAndDropsUnfinishedLines) {
  AvLogText(nullptr, AV_LOG_INFO, "dangling ");
  std::vector<std::string> second;
  SetAvLogSink([&](int, const QString& t) { second.push_back(t.toStdString()); });
  AvLogText(nullptr, AV_LOG_INFO, "fresh\n");
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(second, (Texts{"fresh"}));

  SetAvLogSink({});
  EXPECT_FALSE(AvLogSinkSet());
  av_log_set_level(AV_LOG_QUIET);  // the library's own output would go to stderr
  AvLogText(nullptr, AV_LOG_ERROR, "nobody listens\n");
  av_log_set_level(AV_LOG_INFO);
  EXPECT_EQ(second.size(), 1u);
}

TEST_F(AvLogBridge, ASinkThatLogsItselfDoesNotRecurse) {
  int calls = 0;
  SetAvLogSink([&](int, const QString&) {
    ++calls;
    AvLogText(nullptr, AV_LOG_ERROR, "from the sink\n");
  });
  AvLogText(nullptr, AV_LOG_INFO, "once\n");
  EXPECT_EQ(calls, 1);
}

TEST_F(AvLogBridge, LinesOfThreadsLoggingAtOnceNeverMix) {
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // Three fragments per line, as the library writes a prefixed message.
        AvLogFmt(nullptr, AV_LOG_INFO, "thread %d ", {t});
        AvLogFmt(nullptr, AV_LOG_INFO, "line %d", {i});
        AvLogText(nullptr, AV_LOG_INFO, "\n");
      }
    });
  }
  for (std::thread& th : threads) th.join();

  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // The line number due next from each thread; with the total of 1200 it exposes lost, repeated or
  // reordered lines.
  int next[kThreads] = {};
  for (const Line& l : lines) {
    int t = -1, i = -1;
    char tail = 0;
    // The %c would match anything after the second number, so a result of 2, not 3, shows that no
    // other text follows.
    ASSERT_EQ(std::sscanf(l.text.c_str(), "thread %d line %d%c", &t, &i, &tail), 2) << l.text;
    ASSERT_TRUE(t >= 0 && t < kThreads) << l.text;
    EXPECT_EQ(i, next[t]++) << l.text;  // each thread's lines in its own order
  }
}

}  // namespace
