#pragma once
// The GUI dispatcher over Qt's event loop: work from other threads runs on the
// thread of the application object.

#include "GuiDispatcher.h"

class TQtGuiDispatcher : public IGuiDispatcher {
public:
  // Runs Fn on the GUI thread and returns when it has run: directly when called
  // there, else through the GUI thread's event queue while the caller waits. An
  // exception thrown by Fn reaches the caller. Without an application object
  // there is no GUI thread, and Fn runs directly.
  void Blocking(std::function<void()> Fn) override;
  // Puts Fn into the GUI thread's event queue and returns at once, also on the
  // GUI thread itself. An exception thrown by Fn is dropped there, so that it
  // cannot end the event loop.
  void Queued(std::function<void()> Fn) override;
  bool IsGuiThread() const override;
};
