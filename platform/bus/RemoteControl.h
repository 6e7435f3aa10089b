#pragma once
// How other programs of the same user steer the program and follow its work. A
// call of "Command" on the instance's object is a command; the signal "Notify"
// tells listeners of the start, progress and end of the conversion, the copy of
// the originals and the burn.

#include "bus/BusCommon.h"

#include <QObject>

#include <cstdint>
#include <functional>

// WParam of a command.
constexpr std::uint32_t VELMORA_CMD = 1;
// WParam of the broadcasts, with their LParam.
constexpr std::uint32_t VELMORA_NOTIFY_CONVERT_STARTED = 2;   // 0
constexpr std::uint32_t VELMORA_NOTIFY_CONVERT_PROGRESS = 3;  // done fraction x 65536
constexpr std::uint32_t VELMORA_NOTIFY_CONVERT_DONE = 4;      // 1 success, 0 failure
constexpr std::uint32_t VELMORA_NOTIFY_COPY_STARTED = 5;      // 0
constexpr std::uint32_t VELMORA_NOTIFY_COPY_PROGRESS = 6;     // 0..65535
constexpr std::uint32_t VELMORA_NOTIFY_COPY_DONE = 7;         // 1
constexpr std::uint32_t VELMORA_NOTIFY_BURN_STARTED = 8;      // 0
constexpr std::uint32_t VELMORA_NOTIFY_BURN_PROGRESS = 9;     // 0..65535
constexpr std::uint32_t VELMORA_NOTIFY_BURN_DONE = 10;        // 1 success, 0 failure

class TRemoteControl : public QObject, public TLoggingObject {
public:
  using TCommandEvent = std::function<void(TRemoteControl* Sender, std::uint32_t WParam, std::int64_t LParam)>;

  // Serves the "org.quarn.Velmora.Cmd" interface on the object of Session (the
  // connection that holds the instance name). A connection that is not connected
  // makes everything here do nothing.
  explicit TRemoteControl(QDBusConnection Session);
  ~TRemoteControl() override;

  // From now on commands are taken; before, a call gets an error reply.
  void Start();
  bool Started() const { return FStarted; }

  // Every accepted call, on the GUI thread, in arrival order, after the call has
  // been answered and never inside the bus's dispatch.
  TCommandEvent OnCommand;

  // Emits "Notify"; never waits, from any thread.
  void Broadcast(std::uint32_t WParam, std::int64_t LParam) const;

  void SetUidSource(bus::TUidSource Source) { FCheck.SetUidSource(std::move(Source)); }

private:
  void HandleCall(const QDBusMessage& Message);

  QDBusConnection FConnection;
  bus::TCallerCheck FCheck;
  bus::TBusObject* FObject = nullptr;
  bool FStarted = false;
};
