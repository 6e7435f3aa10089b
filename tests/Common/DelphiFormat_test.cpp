#include "DelphiFormat.h"
#include "U_LogConsts.h"

#include <gtest/gtest.h>

namespace {

struct Row {
  const char* fmt;
  TFmtArgs args;
  const char* expected;
};

TEST(DelphiFormat, FillsTheFormatsThePartsUse) {
  const Row rows[] = {
      {"%s", {"abc"}, "abc"},
      {"%d items", {42}, "42 items"},
      {"%.2d", {7}, "07"},
      {"%-4u|", {7u}, "7   |"},
      {"%4d|", {-7}, "  -7|"},
      {"%.8x", {0xBEEF}, "0000BEEF"},
      {"%x", {255}, "FF"},
      {"%0.3f", {1.5}, "1.500"},
      {"%f", {2.0}, "2.00"},
      {"%.3g", {1234.5}, "1.23E+003"},
      {"%g", {0.5}, "0.5"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"100%%", {}, "100%"},
      {"%1:s %0:s", {"a", "b"}, "b a"},
      {"%*d", {5, 42}, "   42"},
      {"%.*s", {2, "abcdef"}, "ab"},
      {"%S %D", {"x", 3}, "x 3"},
      {"%.2s", {"abc"}, "ab"},
  };
  for (const Row& r : rows) EXPECT_EQ(FormatDelphi(r.fmt, r.args).toStdString(), r.expected) << r.fmt;
}

TEST(DelphiFormat, FormatsThatCannotBeFilledComeBackUnchanged) {
  const Row rows[] = {
      {"50% of", {}, "50% of"},          // unknown type after a lone percent
      {"%d", {}, "%d"},                   // missing argument
      {"%d", {"text"}, "%d"},             // type mismatch
      {"%s", {3}, "%s"},
      {"%f", {3}, "%f"},
      {"tail %", {}, "tail %"},           // lone percent at the end
      {"%5:s", {"a"}, "%5:s"},            // index out of range
      {"%q", {1}, "%q"},
      {"%999999999d", {1}, "%999999999d"}, // absurd width
  };
  for (const Row& r : rows) {
    EXPECT_THROW(FormatDelphi(r.fmt, r.args), EFormatError) << r.fmt;
    EXPECT_EQ(SafeFormat(r.fmt, r.args).toStdString(), r.expected) << r.fmt;
  }
}

TEST(LoggingObject, LogsNothingWithoutReceiverAndPassesTextAsFormat) {
  TLoggingObject o;
  o.Log(EVT_INFO, "no receiver");
  o.LogFmt(EVT_ERROR, "%d", {1});
  QString got;
  o.OnLog = [&](const void* sender, TSeverity, const QString& f, const TFmtArgs& a) {
    EXPECT_EQ(sender, &o);
    got = SafeFormat(f, a);
  };
  o.Log(EVT_INFO, "100%% done");
  EXPECT_EQ(got, "100% done");
  o.Log(EVT_INFO, "50% of");
  EXPECT_EQ(got, "50% of");
}

}  // namespace
