/*
 * Checks how TCmdLine turns program arguments into a flat list of words, in which a switch loses
 * its leading sign and the value after = becomes a word of its own. Lookups work on that list:
 * ValueOf gives the word after a name, HasSwitch looks for a word, and both ignore case.
 * SplitArguments stands in front of this and cuts one quoted command line into the arguments that
 * the constructor takes.
 */
#include "CmdLine.h"

#include <gtest/gtest.h>

TEST(CmdLine, ArgumentsBecomeWords) {
  const QString Long(300, u'v');
  struct Case {
    QStringList Args;
    QStringList Lines;
  } Cases[] = {
      // Absolute paths are arguments, not switches.
      {{"/home/u/a.avi", "/content/film.avi"}, {"/home/u/a.avi", "/content/film.avi"}},
      {{"-file=/home/u/a.avi"}, {"file", "/home/u/a.avi"}},
      {{"/file=/home/u/a.avi"}, {"file", "/home/u/a.avi"}},
      {{"/FILE=/home/u/a.avi", "/Auto=TRUE", "/shutdown", "/close", "/co", "/fl"},
       {"FILE", "/home/u/a.avi", "Auto", "TRUE", "shutdown", "close", "co", "fl"}},
      {{"-file=/home/u/a.avi", "/auto=TRUE", "-shutdown"}, {"file", "/home/u/a.avi", "auto", "TRUE", "shutdown"}},
      {{"-AUTO=TRUE"}, {"AUTO", "TRUE"}},
      // A value given as an argument of its own loses a leading "-" like any switch.
      {{"-file", "/home/u/my film.avi", "-x", "-5"}, {"file", "/home/u/my film.avi", "x", "5"}},
      {{"-x=-5"}, {"x", "-5"}},
      {{"--co"}, {"-co"}},
      {{"a=b.avi", "/home/u/a=b.avi", "=abc"}, {"a=b.avi", "/home/u/a=b.avi", "=abc"}},
      {{"-name=" + Long + "=x"}, {"name", Long + "=x"}},
      {{"   ", "", " -close "}, {"close"}},
      {{"-file="}, {"file", ""}},
      {{"-", "-=x"}, {"-", "-=x"}},
  };
  for (const Case& C : Cases) {
    TCmdLine L(C.Args);
    EXPECT_EQ(L.Strings(), C.Lines) << C.Args.join(' ').toStdString();
  }
}

TEST(CmdLine, SwitchesAndValuesIgnoreCase) {
  TCmdLine L(QStringList{"-file=/home/u/a.avi", "/auto=TRUE", "-shutdown", "--co", "/home/u/b.avi"});
  EXPECT_EQ(L.ValueOf("FILE"), "/home/u/a.avi");
  EXPECT_EQ(L.ValueOf("Auto"), "TRUE");
  EXPECT_TRUE(L.HasSwitch("Shutdown"));
  EXPECT_TRUE(L.HasSwitch("true"));  // values are words too
  EXPECT_FALSE(L.HasSwitch("co"));
  // The words carry no record of where they came from, so a switch without a value reports the
  // next word, here --co less one dash.
  EXPECT_EQ(L.ValueOf("shutdown"), "-co");  // whatever follows
  EXPECT_EQ(L.ValueOf("/home/u/b.avi"), "");  // the last word
  EXPECT_EQ(L.ValueOf("close"), "");
}

// A dash accepts any name, but a slash counts just before certain words: /co passes while /cox and
// /home stay plain arguments, which keeps absolute paths usable.
TEST(CmdLine, WhatStartsASwitch) {
  for (const char* Yes : {"-co", "-x", "--co", "/co", "/CO", "/file=/a", "/Shutdown", "-5"})
    EXPECT_TRUE(TCmdLine::IsSwitchArgument(Yes)) << Yes;
  for (const char* No : {"/content/film.avi", "/home", "-", "-=x", "=abc", "co", "/", "/cox"})
    EXPECT_FALSE(TCmdLine::IsSwitchArgument(No)) << No;
}

TEST(CmdLine, QuotedValuesOfAForwardedCommandLine) {
  const QStringList Args =
      TCmdLine::SplitArguments(R"(-file="/home/u/my film.avi"  "/home/u/other file.avi" -auto=TRUE "say ""hi""" "")");
  EXPECT_EQ(Args, (QStringList{"-file=/home/u/my film.avi", "/home/u/other file.avi", "-auto=TRUE", "say \"hi\"", ""}));
  TCmdLine L(Args);
  EXPECT_EQ(L.ValueOf("file"), "/home/u/my film.avi");
  // The empty argument from the trailing pair of quotes is gone here, since empty arguments yield
  // no word.
  EXPECT_EQ(L.Strings(), (QStringList{"file", "/home/u/my film.avi", "/home/u/other file.avi", "auto", "TRUE", "say \"hi\""}));
}
