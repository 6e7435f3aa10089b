#pragma once
// How worker threads hand work to the GUI thread. A blocking call waits until the
// function has run on the GUI thread (and runs it directly when already there);
// a queued call returns at once.

#include <functional>
#include <memory>

class IGuiDispatcher {
public:
  virtual ~IGuiDispatcher() = default;
  virtual void Blocking(std::function<void()> Fn) = 0;
  virtual void Queued(std::function<void()> Fn) = 0;
  virtual bool IsGuiThread() const = 0;
};

// Runs everything at once on the calling thread; for tests and unattended runs.
class TDirectDispatcher : public IGuiDispatcher {
public:
  void Blocking(std::function<void()> Fn) override {
    if (Fn) Fn();
  }
  void Queued(std::function<void()> Fn) override {
    if (Fn) Fn();
  }
  bool IsGuiThread() const override { return true; }
};
