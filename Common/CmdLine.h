#pragma once
// TCmdLine turns the program's arguments into a flat list of words: every switch
// without its leading switch character, every name=value switch as the name
// followed by the value. Words are compared regardless of case.
//
// Paths begin with "/" here, so "/" starts a switch only when a known switch name
// follows it; "-" followed by a name always does. Only switch arguments are split
// at "=", and values and other arguments keep their first character. So
// "-file=/home/u/a.avi", "/file=/home/u/a.avi" and "/home/u/a.avi" all name
// /home/u/a.avi, and a file called "a=b.avi" stays whole.

#include <QString>
#include <QStringList>

class TCmdLine {
public:
  // Parses the running program's arguments (argument 0, the program, is left out).
  TCmdLine();
  // Parses the given arguments (without the program's path).
  explicit TCmdLine(const QStringList& Args);

  // The switch names that may also be written with "/".
  static const QStringList& KnownSwitches();
  // Whether one program argument starts a switch by the rules above: "-" and a
  // name, or "/" and a known switch name (with or without "=value").
  static bool IsSwitchArgument(const QString& Arg);

  void Parse();
  void Parse(const QStringList& Args);

  // True when some word equals Name, ignoring case (values count as words too).
  bool HasSwitch(const QString& Name) const;
  // The word after the first word equal to Name (whatever it is); empty when Name
  // is missing or the last word.
  QString ValueOf(const QString& Name) const;

  const QStringList& Strings() const { return FLines; }
  int Count() const { return static_cast<int>(FLines.size()); }
  const QString& operator[](int Index) const { return FLines[Index]; }

  // Splits a command line given as one text (as forwarded by another instance):
  // blanks separate arguments, double quotes group blanks into one argument and are
  // dropped, and "" inside quotes stands for one quote.
  static QStringList SplitArguments(const QString& CommandLine);

private:
  QStringList FLines;
};
