/*
 * Flattens arguments into one word list and answers lookups by scanning it. Each argument is
 * trimmed, tested by IsSwitchArgument and then added whole, without its switch character, or as
 * name and value. The list does not record which words were switches, so lookups treat names,
 * values and file names alike.
 */
#include "CmdLine.h"

#include <QCoreApplication>

bool TCmdLine::IsSwitchArgument(const QString& Arg) {
  if (Arg.size() < 2) return false;
  if (Arg[0] == u'-') return Arg[1] != u'=';
  if (Arg[0] != u'/') return false;
  // For "/file=/a.avi" the name is "file", which is known. "/home/u/a.avi" has no "=", so the
  // whole rest is compared, matches nothing and stays a path.
  const qsizetype Eq = Arg.indexOf(u'=');
  const QString Name = (Eq < 0 ? Arg.mid(1) : Arg.mid(1, Eq - 1)).trimmed();
  return KnownSwitches().contains(Name, Qt::CaseInsensitive);
}

TCmdLine::TCmdLine() { Parse(); }

TCmdLine::TCmdLine(const QStringList& Args) { Parse(Args); }

const QStringList& TCmdLine::KnownSwitches() {
  static const QStringList Names{QStringLiteral("file"), QStringLiteral("fl"),       QStringLiteral("auto"),
                                 QStringLiteral("shutdown"), QStringLiteral("close"), QStringLiteral("co")};
  return Names;
}

void TCmdLine::Parse() {
  QStringList Args = QCoreApplication::arguments();
  if (!Args.isEmpty()) Args.removeFirst();
  Parse(Args);
}

void TCmdLine::Parse(const QStringList& Args) {
  // Parsing again replaces the earlier words instead of adding to them.
  FLines.clear();
  for (const QString& Raw : Args) {
    const QString Arg = Raw.trimmed();
    if (Arg.isEmpty()) continue;
    if (!IsSwitchArgument(Arg)) {
      FLines += Arg;
      continue;
    }
    const QString Body = Arg.mid(1);
    const qsizetype Eq = Body.indexOf(u'=');
    if (Eq <= 0) {
      FLines += Body.trimmed();
      continue;
    }
    FLines += Body.left(Eq).trimmed();
    FLines += Body.mid(Eq + 1).trimmed();  // may be empty: "-file=" has an empty value
  }
}

bool TCmdLine::HasSwitch(const QString& Name) const { return FLines.contains(Name, Qt::CaseInsensitive); }

// "-auto -close" gives the words "auto" and "close", so the value of "auto" is then "close".
QString TCmdLine::ValueOf(const QString& Name) const {
  for (qsizetype i = 0; i < FLines.size(); ++i)
    if (FLines[i].compare(Name, Qt::CaseInsensitive) == 0) return i + 1 < FLines.size() ? FLines[i + 1] : QString();
  return QString();
}

QStringList TCmdLine::SplitArguments(const QString& CommandLine) {
  QStringList Out;
  QString Cur;
  // Have marks that an argument has begun even if it has no characters, so "" outside quotes
  // yields an empty argument while a run of blanks yields none.
  bool InQuotes = false, Have = false;
  for (qsizetype i = 0; i < CommandLine.size(); ++i) {
    const QChar c = CommandLine[i];
    if (c == u'"') {
      if (InQuotes && i + 1 < CommandLine.size() && CommandLine[i + 1] == u'"') {
        Cur += u'"';
        ++i;
      } else {
        InQuotes = !InQuotes;
      }
      Have = true;
    } else if (!InQuotes && (c == u' ' || c == u'\t')) {
      if (Have) Out += Cur;
      Cur.clear();
      Have = false;
    } else {
      Cur += c;
      Have = true;
    }
  }
  // An unclosed quote is accepted: the rest of the text, blanks included, is the last argument.
  if (Have) Out += Cur;
  return Out;
}
