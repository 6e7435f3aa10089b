/*
 * Checks how questions reach the user: through a real message box, by automatic answers when
 * nobody is there, or from queues filled by a test. Ask blocks in the box's own event loop, so the
 * message box tests queue a zero timer first, and that timer clicks or closes the box from inside
 * the call. The unattended tests work the other way round: a watch on the application counts shown
 * widgets, OnLog collects the log lines, and pending events run before the count is read. The
 * remaining tests cover the choice of prompt by environment variable and the conversion of file
 * filters.
 */
#include "Prompt.h"

#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {

// One OnLog call, with the format and its arguments already merged, so that a test compares the
// final wording.
struct TLogLine {
  TSeverity Severity;
  QString Text;
};

// Counts every widget shown while it lives, and closes it again at once, so that a
// prompt that wrongly opens a widget fails the test instead of hanging it.
class TWidgetWatch : public QObject {
public:
  // The filter sits on the application object, so it sees the events of widgets the test holds no
  // pointer to. qApp must exist before a watch is built and still exist when it is destroyed.
  TWidgetWatch() { qApp->installEventFilter(this); }
  ~TWidgetWatch() override { qApp->removeEventFilter(this); }
  int Shown = 0;

protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show && o->isWidgetType()) {
      ++Shown;
      // The close waits for the event loop, as the widget is still in the middle of its show event
      // here. It may be deleted before the timer fires; the QPointer is then null and the close is
      // skipped.
      QPointer<QWidget> w = static_cast<QWidget*>(o);
      QTimer::singleShot(0, [w] {
        if (w) w->close();
      });
    }
    // False lets the event go on to its receiver, so watching does not change how widgets behave.
    return false;
  }
};

}  // namespace

// The box a user sees: caption, text with CR LF as line breaks and no markup, icon
// and buttons; the button clicked is the answer.
TEST(MessageBoxPrompt, ShowsTheBoxAndReturnsTheClickedButton) {
  // Click and Expected vary between Yes and No for the same button set, so a prompt that returned
  // a fixed answer would fail one of the rows.
  struct Case {
    TPromptKind Kind;
    TPromptButtons Buttons;
    QMessageBox::StandardButton Click;
    QMessageBox::Icon Icon;
    TPromptAnswer Expected;
  };
  const Case cases[] = {
      {TPromptKind::Information, TPromptButtons::Ok, QMessageBox::Ok, QMessageBox::Information, TPromptAnswer::Ok},
      {TPromptKind::Error, TPromptButtons::Ok, QMessageBox::Ok, QMessageBox::Critical, TPromptAnswer::Ok},
      {TPromptKind::Question, TPromptButtons::YesNo, QMessageBox::Yes, QMessageBox::Question, TPromptAnswer::Yes},
      {TPromptKind::Warning, TPromptButtons::YesNo, QMessageBox::No, QMessageBox::Warning, TPromptAnswer::No},
  };
  QWidget mainWindow;
  mainWindow.show();
  TMessageBoxPrompt prompt(&mainWindow);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Kind));
    QString caption, text;
    // These start at values no row expects, so if the timer finds no message box the checks below
    // fail instead of passing on leftovers.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    Qt::TextFormat format = Qt::AutoText;
    QWidget* parent = nullptr;
    // Has to be queued before Ask, which does not return until the box is answered. The properties
    // are copied out first and the click comes last, because the click ends the box.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      caption = box->windowTitle();
      text = box->text();
      icon = box->icon();
      buttons = box->standardButtons();
      format = box->textFormat();
      parent = box->parentWidget();
      box->button(c.Click)->click();
    });
    const TPromptAnswer answer =
        prompt.Ask(c.Kind, QStringLiteral("Velmora"), QStringLiteral("First <b>line</b>\r\nSecond line"), c.Buttons);
    EXPECT_EQ(answer, c.Expected);
    EXPECT_EQ(caption, QStringLiteral("Velmora"));
    // The tags must come through literally: with Qt's automatic text format "<b>line</b>" could be
    // shown as bold. The CR LF pair arrives as a single LF.
    EXPECT_EQ(text, QStringLiteral("First <b>line</b>\nSecond line"));
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(icon, c.Icon);
    EXPECT_EQ(parent, &mainWindow);
    EXPECT_EQ(buttons, c.Buttons == TPromptButtons::YesNo ? (QMessageBox::Yes | QMessageBox::No)
                                                          : QMessageBox::StandardButtons(QMessageBox::Ok));
  }
}

// Closing a question without choosing (Escape, the window's close button) is its
// safe answer, not Yes.
TEST(MessageBoxPrompt, ClosingTheBoxGivesTheSafeAnswer) {
  TMessageBoxPrompt prompt;
  // Qt by itself treats No as the escape button of a Yes/No box, so the round with Yes is the one
  // that shows the safe argument decides.
  for (TPromptAnswer safe : {TPromptAnswer::No, TPromptAnswer::Yes}) {
    QTimer::singleShot(0, [] {
      if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    EXPECT_EQ(prompt.Ask(TPromptKind::Question, QStringLiteral("Q"), QStringLiteral("Overwrite?"),
                         TPromptButtons::YesNo, safe),
              safe);
  }
}

// Unattended, every kind and button set gets Ok or the safe answer, one log line of
// the kind's severity with the answer, caption and text, and never a widget.
TEST(UnattendedPrompt, AnswersLogsAndShowsNothing) {
  struct Case {
    TPromptKind Kind;
    TPromptButtons Buttons;
    TPromptAnswer Safe;
    TPromptAnswer Expected;
    TSeverity Severity;
  };
  const Case cases[] = {
      {TPromptKind::Information, TPromptButtons::Ok, TPromptAnswer::No, TPromptAnswer::Ok, EVT_INFO},
      {TPromptKind::Warning, TPromptButtons::Ok, TPromptAnswer::No, TPromptAnswer::Ok, EVT_WARNING},
      {TPromptKind::Error, TPromptButtons::Ok, TPromptAnswer::No, TPromptAnswer::Ok, EVT_ERROR},
      {TPromptKind::Question, TPromptButtons::YesNo, TPromptAnswer::No, TPromptAnswer::No, EVT_WARNING},
      {TPromptKind::Question, TPromptButtons::YesNo, TPromptAnswer::Yes, TPromptAnswer::Yes, EVT_WARNING},
      {TPromptKind::Warning, TPromptButtons::YesNo, TPromptAnswer::No, TPromptAnswer::No, EVT_WARNING},
      // Ok is no button of a Yes/No box: the question still gets No.
      {TPromptKind::Question, TPromptButtons::YesNo, TPromptAnswer::Ok, TPromptAnswer::No, EVT_WARNING},
  };
  TWidgetWatch watch;
  TUnattendedPrompt prompt;
  std::vector<TLogLine> lines;
  prompt.OnLog = [&](const void* Sender, TSeverity Severity, const QString& Fmt, const TFmtArgs& Args) {
    // OnLog passes the sender as an untyped pointer, so it is compared with the address of the
    // TLoggingObject base, which can differ from that of the whole object.
    EXPECT_EQ(Sender, static_cast<const TLoggingObject*>(&prompt));
    lines.push_back({Severity, SafeFormat(Fmt, Args)});
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    lines.clear();
    EXPECT_EQ(prompt.Ask(c.Kind, QStringLiteral("Build"), QStringLiteral("Cancel the work?"), c.Buttons, c.Safe),
              c.Expected);
    // Stops the test here if nothing was logged, since the checks below index the first line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Severity, c.Severity);
    EXPECT_EQ(lines[0].Text, QStringLiteral("Unattended answer %1 to \"Build\": Cancel the work?")
                                 .arg(PromptAnswerName(c.Expected)));
    // One prompt serves all rows, so its counter runs on from row to row: 1 after the first, 7
    // after the last.
    EXPECT_EQ(prompt.Answered(), ++n);
  }
  // Gives a widget whose showing was merely queued the chance to appear and be counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(watch.Shown, 0);
}

// The window's Add, Load Project and Save Project dialogs come back cancelled and
// are logged by caption.
TEST(UnattendedPrompt, FileDialogsAreCancelledAndLogged) {
  TWidgetWatch watch;
  TUnattendedPrompt prompt;
  QStringList lines;
  prompt.OnLog = [&](const void*, TSeverity, const QString& Fmt, const TFmtArgs& Args) {
    lines << SafeFormat(Fmt, Args);
  };
  EXPECT_TRUE(prompt.AskOpenFileNames(QStringLiteral("Add files"), QStringLiteral("/tmp"),
                                      QStringLiteral("Any file (*.*)|*.*"), true)
                  .isEmpty());
  EXPECT_TRUE(prompt.AskSaveFileName(QStringLiteral("Save Project"), QStringLiteral("/tmp/a.Velmora"),
                                     QStringLiteral("Project|*.Velmora"), QStringLiteral("Velmora"))
                  .isEmpty());
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].contains(QStringLiteral("\"Add files\""))) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].contains(QStringLiteral("\"Save Project\""))) << lines[1].toStdString();
  // File dialogs count as answered prompts too, one for each call.
  EXPECT_EQ(prompt.Answered(), 2);
  QCoreApplication::processEvents();
  EXPECT_EQ(watch.Shown, 0);
}

// A switch that is unset, "0" or empty gives message boxes; "1" alone among these values gives the
// unattended prompt. The variable is set before CreatePrompt in each round, and both casts are
// checked so that the result is exactly one of the two types.
TEST(CreatePrompt, UnattendedOnlyWhenTheSwitchIsOne) {
  struct Case {
    const char* Value;
    bool Unattended;
  };
  for (const Case& c : {Case{nullptr, false}, Case{"0", false}, Case{"", false}, Case{"1", true}}) {
    SCOPED_TRACE(c.Value ? c.Value : "(unset)");
    testsupport::EnvGuard env("VELMORA_UNATTENDED", c.Value);
    const std::unique_ptr<IPrompt> prompt = CreatePrompt(nullptr);
    EXPECT_EQ(dynamic_cast<TUnattendedPrompt*>(prompt.get()) != nullptr, c.Unattended);
    EXPECT_EQ(dynamic_cast<TMessageBoxPrompt*>(prompt.get()) != nullptr, !c.Unattended);
  }
}

TEST(ScriptedPrompt, AnswersFromItsQueuesAndRecordsEveryPrompt) {
  TScriptedPrompt prompt;
  prompt.QueueAnswer(TPromptAnswer::Yes);
  // File lists have a queue separate from the answers: the two Ask calls below leave this one
  // untouched for AskOpenFileNames.
  prompt.QueueOpenFiles({QStringLiteral("/v/a.mkv"), QStringLiteral("/v/b.avi")});
  EXPECT_EQ(prompt.Ask(TPromptKind::Question, QStringLiteral("C"), QStringLiteral("Reset?"), TPromptButtons::YesNo),
            TPromptAnswer::Yes);
  // The queue is empty: the safe answer.
  EXPECT_EQ(prompt.Ask(TPromptKind::Question, QStringLiteral("C"), QStringLiteral("Again?"), TPromptButtons::YesNo),
            TPromptAnswer::No);
  EXPECT_EQ(prompt.AskOpenFileNames(QStringLiteral("Add"), QStringLiteral("/v"), QString(), true).size(), 2);
  EXPECT_TRUE(prompt.AskSaveFileName(QStringLiteral("Save"), QStringLiteral("/v/p"), QString(), QString()).isEmpty());
  const auto& r = prompt.Records();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].Text, QStringLiteral("Reset?"));
  EXPECT_EQ(r[1].Answer, TPromptAnswer::No);
  EXPECT_EQ(r[2].Request, TScriptedPrompt::TRequest::OpenFiles);
  // For a file dialog the record's text is the start folder or proposed path, and a cancelled one
  // is recorded with the answer No.
  EXPECT_EQ(r[2].Text, QStringLiteral("/v"));
  EXPECT_EQ(r[3].Request, TScriptedPrompt::TRequest::SaveFile);
  EXPECT_EQ(r[3].Answer, TPromptAnswer::No);
}

// The program's bar-separated filters as Qt reads them: patterns separated by
// spaces in the last parenthesis, "*.*" as any file.
TEST(QtNameFilters, FromTheProgramsFilterForm) {
  // Bar alternates captions and patterns. "DVB (Sat) packetized MPEG (*.ps; *.ts)" keeps "(Sat)"
  // and has just its last parenthesis rewritten to "(*.ps *.ts)", while "SubRip" has none and
  // gains one. In "|*.idx|Broken" the empty caption is filled from its pattern, and "Broken",
  // which has no pattern after it, is dropped.
  struct Case {
    QString Bar;
    QStringList Qt;
  };
  const Case cases[] = {
      {QStringLiteral("All supported files|*.avi; *.mkv|DVB (Sat) packetized MPEG (*.ps; *.ts)|*.ps; *.ts|"
                      "Any file (*.*)|*.*"),
       {QStringLiteral("All supported files (*.avi *.mkv)"), QStringLiteral("DVB (Sat) packetized MPEG (*.ps *.ts)"),
        QStringLiteral("Any file (*)")}},
      {QStringLiteral("SubRip|*.srt"), {QStringLiteral("SubRip (*.srt)")}},
      // A caption without patterns, a dangling caption and an empty filter.
      {QStringLiteral("|*.idx|Broken"), {QStringLiteral("*.idx (*.idx)")}},
      {QString(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(QtNameFilters(c.Bar), c.Qt) << c.Bar.toStdString();
}
