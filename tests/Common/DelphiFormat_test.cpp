#include "DelphiFormat.h"
#include "U_LogConsts.h"

#include <gtest/gtest.h>

#include <cstdint>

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
      {"%5s|%-5s|", {"ab", "cd"}, "   ab|cd   |"},
      {"%.2d", {-7}, "-07"},
      {"VTS_%.2d_%d.VOB", {3, 1}, "VTS_03_1.VOB"},
      {"%2.1f%%", {12.345}, "12.3%"},
      {"%1.4f (%d:%d)", {1.7778, 16, 9}, "1.7778 (16:9)"},
      {"%3.2f ms", {-0.5}, "-0.50 ms"},
      {"%d", {UINT64_MAX}, "18446744073709551615"},
      {"%d", {INT64_MIN}, "-9223372036854775808"},
      // A 32-bit error code reads as its 32 bits, a 64-bit value as its 64.
      {"[Code 0x%.8xh]", {static_cast<std::int32_t>(0x80004005u)}, "[Code 0x80004005h]"},
      {"%u", {-1}, "4294967295"},
      {"%x", {std::int64_t{-1}}, "FFFFFFFFFFFFFFFF"},
      {"%.3e", {1234.5}, "1.23E+003"},
      {"%e", {-0.00012}, "-1.20000000000000E-004"},
      // Rounded to three digits 999.96 has four, so it takes the exponent form.
      {"%.3g", {999.96}, "1E+003"},
      {"%.3g", {999.4}, "999"},
      {"%.3g", {0.0001234}, "0.000123"},
      {"%-*d|", {4, 7}, "7   |"},
      {"%*d|", {-4, 7}, "7   |"},
      {"%0:s-%s-%0:s", {"a", "b"}, "a-b-a"},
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
      {"%*d", {INT64_MIN, 1}, "%*d"},     // a width that cannot be negated
      {"%*:d", {-1, 1}, "%*:d"},          // negative index
      {"%.", {1}, "%."},                  // format ends inside a specifier
      {"%1:", {1, 2}, "%1:"},
      {"%d %s", {1}, "%d %s"},            // second argument missing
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
