#pragma once
// TEtr: how long a running job still needs, projected from how far it has come
// since it started. A slow poll timer samples the job's position through OnPoll;
// a fast display timer asks the owner to refresh what it shows.
//
// Times are measured on a monotonic clock, so a change of the system clock or a
// daylight-saving switch during a job does not bend the estimate. The clock can be
// replaced (tests drive it by hand and never wait). The published times are
// date-time spans in days, as the rest of the program keeps times.

#include "DateTimeUtils.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class QTimer;

// The unit words of the remaining-time text, program-wide; the main window sets
// them from its message table after every language switch.
extern QString ETR_HOURS;
extern QString ETR_HOUR;
extern QString ETR_MINUTES;
extern QString ETR_MINUTE;
extern QString ETR_SECONDS;
extern QString ETR_SECOND;

class TEtr : public QObject {
  Q_OBJECT
  Q_PROPERTY(int Min READ GetMin WRITE SetMin)
  Q_PROPERTY(int Max READ GetMax WRITE SetMax)
  Q_PROPERTY(float Percentage READ GetPercentage)
  Q_PROPERTY(bool Started READ GetStarted)
  Q_PROPERTY(int PollPeriod READ GetPollPeriod WRITE SetPollPeriod)
  Q_PROPERTY(int DisplayPeriod READ GetDisplayPeriod WRITE SetDisplayPeriod)
  Q_PROPERTY(int NoEtrDelay READ GetNoEtrDelay WRITE SetNoEtrDelay)
  Q_PROPERTY(double MaximumTimeEstimation READ GetMaximumTimeEstimation WRITE SetMaximumTimeEstimation)
  Q_PROPERTY(double ElapsedTime READ GetElapsedTime)
  Q_PROPERTY(double EstimatedTimeRemaining READ GetEstimatedTimeRemaining)
  Q_PROPERTY(double CompletionTime READ GetCompletionTime)
public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  using TPollEvent = std::function<void(TEtr* Sender, int& Position)>;
  using TNotifyEvent = std::function<void(TEtr* Sender)>;

  explicit TEtr(QObject* Owner = nullptr);
  // A started estimator is stopped without OnDisplay: the owner that would be
  // told may already be half destroyed.
  ~TEtr() override;

  // An empty clock gives back std::chrono::steady_clock.
  void SetClock(TClock Clock);

  int GetMin() const { return FMin; }
  void SetMin(int Value);  // ignored while started
  int GetMax() const { return FMax; }
  void SetMax(int Value);  // ignored while started
  // (position - Min) * 100 / (Max - Min); 0 when Min = Max.
  float GetPercentage() const;
  bool GetStarted() const { return FStarted; }
  int GetPollPeriod() const { return FPollPeriod; }
  void SetPollPeriod(int Value);
  int GetDisplayPeriod() const { return FDisplayPeriod; }
  void SetDisplayPeriod(int Value);
  int GetNoEtrDelay() const { return FNoEtrDelay; }
  void SetNoEtrDelay(int Value) { FNoEtrDelay = Value; }
  // When positive, the upper bound of the estimate (days).
  TDateTime GetMaximumTimeEstimation() const { return FMaximumTimeEstimation; }
  void SetMaximumTimeEstimation(TDateTime Value) { FMaximumTimeEstimation = Value; }
  // Now - start while started; after the stop, stop - start; 0 before any start.
  TDateTime GetElapsedTime() const;
  // The time still needed (days); -1 when unknown: before NoEtrDelay has passed,
  // while no sample above Min has been taken, and when not started.
  TDateTime GetEstimatedTimeRemaining() const;
  // Stop - start; -1 while started (and before the first run).
  TDateTime GetCompletionTime() const;
  int GetPosition() const { return FPosition; }

  TPollEvent OnPoll;
  TNotifyEvent OnDisplay;

  // Does nothing when started already or when OnPoll is unassigned.
  void Start();
  // Does nothing unless started.
  void Stop();
  // Poll timer: after NoEtrDelay, asks OnPoll for the position and records it.
  virtual void DoPoll();
  // Display timer: fires OnDisplay.
  virtual void DoDisplay();
  void SetPosition(int Value);
  // The estimate as a short text ("4 minutes"); empty when unknown.
  QString GetRemainingText() const;

  // The estimate in nanoseconds, or nothing when unknown; the text is made from
  // this, so whole seconds do not suffer from the days' rounding.
  std::optional<std::int64_t> RemainingNanoseconds() const;

  QTimer* PollTimer() const { return FPollTimer; }
  QTimer* DisplayTimer() const { return FDisplayTimer; }

private:
  using TTime = std::chrono::steady_clock::time_point;
  TTime Now() const;
  bool StopTimers();

  TClock FClock;
  QTimer* FPollTimer;
  QTimer* FDisplayTimer;
  int FMin = 0;
  int FMax = 100;
  int FPollPeriod = 15000;
  int FDisplayPeriod = 1000;
  int FNoEtrDelay = 20000;
  TDateTime FMaximumTimeEstimation = 0;
  bool FStarted = false;
  bool FEverStarted = false;
  int FPosition = 0;
  TTime FStartTime{};
  TTime FSampleTime{};
  TTime FStopTime{};
};
