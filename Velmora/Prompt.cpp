/*
 * Turns requests for an answer or a file name into Qt dialogs, into log lines with a fixed answer,
 * or into entries taken from a test queue. CreatePrompt picks between the first two by an
 * environment variable; the scripted prompt never comes from it. All three Ask methods go through
 * UnattendedAnswer, so an unanswered prompt gets the same result everywhere: as the default and
 * escape button of a box, as the logged answer, or as the reply from an empty queue. The file
 * dialog methods share one convention, an empty list or string for cancelled.
 */
#include "Prompt.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const UnattendedVariable = "VELMORA_UNATTENDED";

// The whole string is compared, so an unset variable, "0", "true" or "1 " all leave the message
// boxes on.
bool UnattendedFromEnvironment() {
  const char* v = std::getenv(UnattendedVariable);
  return v && std::strcmp(v, "1") == 0;
}

QMessageBox::Icon IconOf(TPromptKind Kind) {
  switch (Kind) {
    case TPromptKind::Information: return QMessageBox::Information;
    case TPromptKind::Warning: return QMessageBox::Warning;
    case TPromptKind::Error: return QMessageBox::Critical;
    case TPromptKind::Question: return QMessageBox::Question;
  }
  // The switch has no default, so a compiler can warn when a kind is added; this return serves a
  // value outside the enumeration.
  return QMessageBox::NoIcon;
}

// Questions are logged as warnings: the run went on without the user's choice.
TSeverity SeverityOf(TPromptKind Kind) {
  switch (Kind) {
    case TPromptKind::Information: return EVT_INFO;
    case TPromptKind::Error: return EVT_ERROR;
    case TPromptKind::Warning:
    case TPromptKind::Question: return EVT_WARNING;
  }
  return EVT_WARNING;
}

QMessageBox::StandardButton ButtonOf(TPromptAnswer Answer) {
  switch (Answer) {
    case TPromptAnswer::Ok: return QMessageBox::Ok;
    case TPromptAnswer::Yes: return QMessageBox::Yes;
    case TPromptAnswer::No: return QMessageBox::No;
  }
  return QMessageBox::Ok;
}

// Texts of the program break lines with CR LF (or a lone CR).
QString WithLineBreaks(QString Text) {
  // The pair goes first: were the lone CR replaced before it, "a\r\nb" would become "a\n\nb" and
  // show an empty line.
  Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  Text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return Text;
}

}  // namespace

QString PromptAnswerName(TPromptAnswer Answer) {
  switch (Answer) {
    case TPromptAnswer::Ok: return QStringLiteral("Ok");
    case TPromptAnswer::Yes: return QStringLiteral("Yes");
    case TPromptAnswer::No: return QStringLiteral("No");
  }
  return QStringLiteral("Ok");
}

TPromptAnswer UnattendedAnswer(TPromptButtons Buttons, TPromptAnswer SafeAnswer) {
  // An Ok box ignores SafeAnswer, whose usual value No would name a button that the box lacks.
  if (Buttons == TPromptButtons::Ok) return TPromptAnswer::Ok;
  return SafeAnswer == TPromptAnswer::Yes ? TPromptAnswer::Yes : TPromptAnswer::No;
}

// Example: "Video (*.avi; *.*)|*.avi; *.*" gives the single filter "Video (*.avi *)".
QStringList QtNameFilters(const QString& BarFilter) {
  QStringList result;
  const QStringList parts = BarFilter.split(QLatin1Char('|'));
  // The bound i + 1 drops a last caption that has no patterns after it, and also the empty part
  // that a trailing bar leaves.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString caption = parts[i].trimmed();
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      const QString pattern = p.trimmed();
      if (pattern.isEmpty()) continue;
      patterns << (pattern == QStringLiteral("*.*") ? QStringLiteral("*") : pattern);
    }
    // An entry such as "Video|;" has no pattern left and yields no filter. The result can
    // therefore be empty, which both dialogs test before they set it.
    if (patterns.isEmpty()) continue;
    // The caption may already end with its patterns in the program's form; Qt reads
    // the last parenthesis of a filter as its patterns, so that one is replaced.
    static const QRegularExpression trailingPatterns(QStringLiteral("\\s*\\([^()]*\\*[^()]*\\)$"));
    // An asterisk is required between the parentheses, so a caption like "Titles (old)" keeps its
    // ending.
    caption.remove(trailingPatterns);
    // A caption made of patterns alone is empty by now: "(*.avi)|*.avi" becomes "*.avi (*.avi)".
    if (caption.isEmpty()) caption = patterns.join(QLatin1Char(' '));
    result << caption + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return result;
}

// ---------------------------------------------------------------- message boxes

TMessageBoxPrompt::TMessageBoxPrompt(QWidget* Parent) : FParent(Parent) {}

TPromptAnswer TMessageBoxPrompt::Ask(TPromptKind Kind, const QString& Caption, const QString& Text,
                                     TPromptButtons Buttons, TPromptAnswer SafeAnswer) {
  const bool yesNo = Buttons == TPromptButtons::YesNo;
  // This is a button that the box really has, as the default and escape settings below need.
  // Enter, Esc and closing the box then all give the safe answer.
  const TPromptAnswer safe = UnattendedAnswer(Buttons, SafeAnswer);
  // FParent is a QPointer, so a window destroyed in the meantime leaves the box without a parent
  // instead of with a dangling pointer.
  QMessageBox box(IconOf(Kind), Caption, WithLineBreaks(Text),
                  yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, FParent.data());
  // File names and messages from files must not be read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(ButtonOf(safe));
  box.setEscapeButton(ButtonOf(safe));
  switch (box.exec()) {
    case QMessageBox::Yes: return TPromptAnswer::Yes;
    case QMessageBox::No: return TPromptAnswer::No;
    case QMessageBox::Ok: return TPromptAnswer::Ok;
    default: return safe;
  }
}

QStringList TMessageBoxPrompt::AskOpenFileNames(const QString& Caption, const QString& Folder,
                                                const QString& Filter, bool Multiple) {
  QFileDialog dialog(FParent.data(), Caption, Folder);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(Multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  const QStringList filters = QtNameFilters(Filter);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  if (dialog.exec() != QDialog::Accepted) return {};
  QStringList files = dialog.selectedFiles();
  // Holds the promise of at most one name, whatever the dialog returns.
  if (!Multiple && files.size() > 1) files = files.mid(0, 1);
  return files;
}

QString TMessageBoxPrompt::AskSaveFileName(const QString& Caption, const QString& FileName,
                                           const QString& Filter, const QString& DefaultSuffix) {
  QFileDialog dialog(FParent.data(), Caption);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  const QStringList filters = QtNameFilters(Filter);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(DefaultSuffix);
  if (!FileName.isEmpty()) dialog.selectFile(FileName);
  // The overwrite question is QFileDialog's own (DontConfirmOverwrite stays off).
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? QString() : files.front();
}

// ---------------------------------------------------------------- unattended

void TUnattendedPrompt::Report(TSeverity Severity, const QString& Answer, const QString& Caption,
                               const QString& Text) {
  // Each method below reports exactly once per prompt, which keeps this count equal to the number
  // of prompts.
  ++FAnswered;
  const QString fmt = QStringLiteral("Unattended answer %s to \"%s\": %s");
  // The prompt's text is passed as an argument and not as the format, so a percent sign in it is
  // not read as a directive.
  const TFmtArgs args{Answer, Caption, Text};
  LogFmt(Severity, fmt, args);
  const QByteArray line = SafeFormat(fmt, args).toLocal8Bit() + '\n';
  // Written by length, so a null character in the text does not cut the line short.
  std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
  std::fflush(stderr);
}

TPromptAnswer TUnattendedPrompt::Ask(TPromptKind Kind, const QString& Caption, const QString& Text,
                                     TPromptButtons Buttons, TPromptAnswer SafeAnswer) {
  const TPromptAnswer answer = UnattendedAnswer(Buttons, SafeAnswer);
  Report(SeverityOf(Kind), PromptAnswerName(answer), Caption, Text);
  return answer;
}

QStringList TUnattendedPrompt::AskOpenFileNames(const QString& Caption, const QString& Folder,
                                                const QString& Filter, bool Multiple) {
  // "Cancel" is a word for the log only: TPromptAnswer has no such value, and the caller sees just
  // the empty list.
  Report(EVT_WARNING, QStringLiteral("Cancel"), Caption, QStringLiteral("open file dialog"));
  return {};
}

QString TUnattendedPrompt::AskSaveFileName(const QString& Caption, const QString& FileName,
                                           const QString& Filter, const QString& DefaultSuffix) {
  Report(EVT_WARNING, QStringLiteral("Cancel"), Caption, QStringLiteral("save file dialog"));
  return {};
}

// ---------------------------------------------------------------- scripted

TPromptAnswer TScriptedPrompt::Ask(TPromptKind Kind, const QString& Caption, const QString& Text,
                                   TPromptButtons Buttons, TPromptAnswer SafeAnswer) {
  TPromptAnswer answer = UnattendedAnswer(Buttons, SafeAnswer);
  if (!FAnswers.empty()) {
    // A queued answer is not checked against Buttons: a Yes queued for an Ok box is returned and
    // recorded as it is.
    answer = FAnswers.front();
    FAnswers.pop_front();
  }
  // The values follow the order of TRecord's fields. Caption, Text and Filter share a type, so
  // swapping them would still compile.
  FRecords.push_back({TRequest::Message, Kind, Caption, Text, QString(), Buttons, SafeAnswer, answer});
  return answer;
}

QStringList TScriptedPrompt::AskOpenFileNames(const QString& Caption, const QString& Folder,
                                              const QString& Filter, bool Multiple) {
  QStringList files;
  // An empty list in the queue also means cancelled, and it uses up its place like any other
  // entry.
  if (!FOpenFiles.empty()) {
    files = FOpenFiles.front();
    FOpenFiles.pop_front();
  }
  // Kind, Buttons and SafeAnswer are fillers for a file dialog; Answer tells the outcome, Ok for
  // names given and No for cancelled.
  FRecords.push_back({TRequest::OpenFiles, TPromptKind::Question, Caption, Folder, Filter,
                      TPromptButtons::Ok, TPromptAnswer::No, files.isEmpty() ? TPromptAnswer::No : TPromptAnswer::Ok});
  return files;
}

QString TScriptedPrompt::AskSaveFileName(const QString& Caption, const QString& FileName,
                                         const QString& Filter, const QString& DefaultSuffix) {
  QString file;
  if (!FSaveFiles.empty()) {
    file = FSaveFiles.front();
    FSaveFiles.pop_front();
  }
  // The proposed name is kept in Text. DefaultSuffix is neither recorded nor added, so the name
  // comes back just as it was queued.
  FRecords.push_back({TRequest::SaveFile, TPromptKind::Question, Caption, FileName, Filter,
                      TPromptButtons::Ok, TPromptAnswer::No, file.isEmpty() ? TPromptAnswer::No : TPromptAnswer::Ok});
  return file;
}

// ---------------------------------------------------------------- choice

std::unique_ptr<IPrompt> CreatePrompt(QWidget* Parent) {
  if (UnattendedFromEnvironment()) return std::make_unique<TUnattendedPrompt>();
  return std::make_unique<TMessageBoxPrompt>(Parent);
}

bool IsUnattended() {
  // Set at the first call, not at program start: a variable changed before that call counts. After
  // it the value is fixed, even though CreatePrompt would still follow a change.
  static const bool unattended = UnattendedFromEnvironment();
  return unattended;
}
