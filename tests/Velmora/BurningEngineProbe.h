#pragma once
// An engine over the burning library with every notify and log event recorded
// as the GUI thread receives it. Shared by the engine's tests over the fake and
// the burns to an image file.

#include "BurningEngine.h"
#include "QtGuiDispatcher.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct TEngineProbe {
  struct Event {
    int Type;
    std::intptr_t Value;
    std::string Text;  // event 10's text, copied in the handler
    bool OnGuiThread;
  };
  struct Log {
    TSeverity Severity;
    QString Text;
  };

  TQtGuiDispatcher Dispatcher;
  std::unique_ptr<TBurningEngine> Engine;
  std::vector<Event> Events;
  std::vector<Log> Logs;

  explicit TEngineProbe(bool WithLog = true) {
    Engine = std::make_unique<TBurningEngine>(QString(), &Dispatcher);
    Engine->OnNotify = [this](TAbstractHeadlessEngine* Sender, int Type, std::intptr_t Value) {
      EXPECT_EQ(Sender, Engine.get());
      Event e{Type, Value, {}, QThread::currentThread() == QCoreApplication::instance()->thread()};
      if (Type == HWE_EVENT_MESSAGE) e.Text = Value ? reinterpret_cast<const char*>(Value) : "(null)";
      Events.push_back(e);
    };
    if (WithLog) {
      Engine->OnLog = [this](const void* Sender, TSeverity Severity, const QString& Fmt, const TFmtArgs& Args) {
        EXPECT_EQ(Sender, Engine.get());
        EXPECT_TRUE(Args.empty());
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        Logs.push_back({Severity, Fmt});
      };
    }
  }

  // Runs the GUI thread's queue until Done holds or Seconds pass.
  bool WaitFor(const std::function<bool()>& Done, int Seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    for (;;) {
      QCoreApplication::processEvents();
      if (Done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Until the burn's last event (9 with 16 or 17).
  bool WaitForEnd(int Seconds = 60) {
    return WaitFor([this] { return Ended(); }, Seconds);
  }
  bool Ended() const {
    for (const Event& e : Events)
      if (e.Type == HWE_EVENT_COMPLETED && (e.Value == HWE_WRITE_FAILED || e.Value == HWE_WRITE_SUCCESS)) return true;
    return false;
  }
  int Count(int Type) const {
    int n = 0;
    for (const Event& e : Events) n += e.Type == Type;
    return n;
  }
  std::vector<std::intptr_t> Completions() const {
    std::vector<std::intptr_t> v;
    for (const Event& e : Events)
      if (e.Type == HWE_EVENT_COMPLETED) v.push_back(e.Value);
    return v;
  }
  bool HasLog(TSeverity Severity) const {
    for (const Log& l : Logs)
      if (l.Severity == Severity) return true;
    return false;
  }
  std::string Describe() const {
    std::string s;
    for (const Event& e : Events) s += std::to_string(e.Type) + "/" + std::to_string(e.Value) + " ";
    for (const Log& l : Logs) s += "\n[" + std::to_string(int(l.Severity)) + "] " + l.Text.toStdString();
    return s;
  }
};
