#pragma once
// The commands other programs send to a running Velmora over the session bus
// (the bus layer's TRemoteControl delivers them on the GUI thread), and the end of
// the process that command 9 asks for. The main window implements the target; the
// decoding lives here so that every command is one row of a table.

#include <QString>

#include <cstdint>
#include <functional>

enum class TRemoteDock { Preview, Info, Log };

// What a command can do to the main window.
class IRemoteCommandTarget {
public:
  virtual ~IRemoteCommandTarget() = default;
  virtual void SetDockVisible(TRemoteDock Dock, bool Visible) = 0;
  // Does nothing when no conversion runs or when it is already in that state.
  virtual void SetConversionPaused(bool Paused) = 0;
  // The window's close, with its questions.
  virtual void CloseFromRemote() = 0;
  // Ends the process at once with exit status 0, asking nothing.
  virtual void EndProcessNow() = 0;
};

// Only WParam 1 (VELMORA_CMD) is a command; the command is the low byte of
// LParam: 0/1 show/hide the preview, 2/3 the information panel, 4/5 the log,
// 6/7 pause/resume the conversion, 8 close, 9 end at once; 10..255 are ignored.
// True when the command did something.
bool RunRemoteCommand(IRemoteCommandTarget& Target, std::uint32_t WParam, std::int64_t LParam);

// The steps of ending the process at once (command 9). The engine is told to
// abort so no file is left being written by a thread that dies mid-call;
// "Completion_Status" says "failed" when work was running (a peer polling it
// would otherwise wait for ever on "converting"); the log is saved; then the
// process ends with status 0. None of it asks anything or runs the window's close.
struct TProcessEnd {
  std::function<void()> AbortWork;
  std::function<bool()> WorkRunning;
  std::function<void(const QString& Status)> WriteCompletionStatus;
  std::function<void()> SaveLog;
  // Ends the process; by default std::_Exit.
  std::function<void(int ExitStatus)> Exit;
};
void EndProcessAtOnce(const TProcessEnd& Steps);
