#pragma once
// The one way the application asks its user something: message boxes and the
// open and save dialogs. The window asks through IPrompt, so an unattended run
// gets a logged answer instead of a modal widget that nobody will ever close,
// and tests answer from a script.
//
// Every call comes from the GUI thread.

#include "U_LogConsts.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <vector>

class QWidget;

enum class TPromptKind { Information, Warning, Error, Question };
enum class TPromptButtons { Ok, YesNo };
enum class TPromptAnswer { Ok, Yes, No };

// "Ok", "Yes", "No": the answer as the unattended log line names it.
QString PromptAnswerName(TPromptAnswer Answer);

class IPrompt : public TLoggingObject {
public:
  virtual ~IPrompt() = default;

  // Shows Text under Caption and returns the button chosen. SafeAnswer is what a
  // question gets when nobody can answer it (and what closing the box means);
  // every Yes/No question of the program is safe as No.
  virtual TPromptAnswer Ask(TPromptKind Kind, const QString& Caption, const QString& Text,
                            TPromptButtons Buttons, TPromptAnswer SafeAnswer = TPromptAnswer::No) = 0;

  // Filter is the program's bar-separated form: caption, "|", patterns joined by
  // "; ", "|", and so on. An empty list means cancelled; without Multiple the list
  // holds at most one name.
  virtual QStringList AskOpenFileNames(const QString& Caption, const QString& Folder, const QString& Filter,
                                       bool Multiple) = 0;

  // Asks for a file to write, with FileName proposed, and asks before an existing
  // file is overwritten. DefaultSuffix (without the point) is added to a name typed
  // without one. An empty result means cancelled.
  virtual QString AskSaveFileName(const QString& Caption, const QString& FileName, const QString& Filter,
                                  const QString& DefaultSuffix) = 0;
};

// The program's bar-separated filter as QFileDialog's name filters. A caption's own
// "(patterns)" is replaced by Qt's space-separated form, and "*.*" (any file) becomes
// "*", since on this system a file name need not contain a point.
QStringList QtNameFilters(const QString& BarFilter);

// Modal message boxes and file dialogs over the main window.
class TMessageBoxPrompt : public IPrompt {
public:
  explicit TMessageBoxPrompt(QWidget* Parent = nullptr);

  TPromptAnswer Ask(TPromptKind Kind, const QString& Caption, const QString& Text, TPromptButtons Buttons,
                    TPromptAnswer SafeAnswer = TPromptAnswer::No) override;
  QStringList AskOpenFileNames(const QString& Caption, const QString& Folder, const QString& Filter,
                               bool Multiple) override;
  QString AskSaveFileName(const QString& Caption, const QString& FileName, const QString& Filter,
                          const QString& DefaultSuffix) override;

private:
  QPointer<QWidget> FParent;
};

// Nobody is at the machine: no widget is ever made. Each prompt becomes one log
// line (and the same line on standard error) and gets Ok or its safe answer; file
// dialogs are cancelled.
class TUnattendedPrompt : public IPrompt {
public:
  TPromptAnswer Ask(TPromptKind Kind, const QString& Caption, const QString& Text, TPromptButtons Buttons,
                    TPromptAnswer SafeAnswer = TPromptAnswer::No) override;
  QStringList AskOpenFileNames(const QString& Caption, const QString& Folder, const QString& Filter,
                               bool Multiple) override;
  QString AskSaveFileName(const QString& Caption, const QString& FileName, const QString& Filter,
                          const QString& DefaultSuffix) override;

  // Prompts answered so far, file dialogs included.
  int Answered() const { return FAnswered; }

private:
  void Report(TSeverity Severity, const QString& Answer, const QString& Caption, const QString& Text);
  int FAnswered = 0;
};

// For tests: answers from queues and records every prompt. An empty answer queue
// gives the safe answer (Ok for an Ok box); empty file queues mean cancelled.
class TScriptedPrompt : public IPrompt {
public:
  enum class TRequest { Message, OpenFiles, SaveFile };
  struct TRecord {
    TRequest Request = TRequest::Message;
    TPromptKind Kind = TPromptKind::Information;
    QString Caption;
    QString Text;  // the message; the folder or proposed name of a file dialog
    QString Filter;
    TPromptButtons Buttons = TPromptButtons::Ok;
    TPromptAnswer SafeAnswer = TPromptAnswer::No;
    TPromptAnswer Answer = TPromptAnswer::Ok;
  };

  void QueueAnswer(TPromptAnswer Answer) { FAnswers.push_back(Answer); }
  void QueueOpenFiles(const QStringList& Files) { FOpenFiles.push_back(Files); }
  void QueueSaveFile(const QString& File) { FSaveFiles.push_back(File); }

  TPromptAnswer Ask(TPromptKind Kind, const QString& Caption, const QString& Text, TPromptButtons Buttons,
                    TPromptAnswer SafeAnswer = TPromptAnswer::No) override;
  QStringList AskOpenFileNames(const QString& Caption, const QString& Folder, const QString& Filter,
                               bool Multiple) override;
  QString AskSaveFileName(const QString& Caption, const QString& FileName, const QString& Filter,
                          const QString& DefaultSuffix) override;

  const std::vector<TRecord>& Records() const { return FRecords; }

private:
  std::deque<TPromptAnswer> FAnswers;
  std::deque<QStringList> FOpenFiles;
  std::deque<QString> FSaveFiles;
  std::vector<TRecord> FRecords;
};

// The answer an unattended run gives: Ok for an Ok box; for Yes/No the safe answer,
// and No when the safe answer is not one of the two buttons.
TPromptAnswer UnattendedAnswer(TPromptButtons Buttons, TPromptAnswer SafeAnswer);

// The unattended prompt when VELMORA_UNATTENDED is "1" (read at each call), else
// message boxes over Parent.
std::unique_ptr<IPrompt> CreatePrompt(QWidget* Parent);

// VELMORA_UNATTENDED is "1", read once for the life of the process: the
// application's own modal dialogs ask this before they show themselves.
bool IsUnattended();
