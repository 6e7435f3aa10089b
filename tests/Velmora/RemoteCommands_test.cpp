/*
 * Checks how numeric remote commands become calls on a target, and how the process is ended at
 * once. TRecordingTarget turns each call into text, so a whole sequence can be compared as a
 * vector. The table test calls RunRemoteCommand directly, while the bus test sends the same kind
 * of numbers through a private bus and a started TRemoteControl. The shutdown tests replace the
 * steps of TProcessEnd with recorders, and then let a child process really exit.
 */
#include "RemoteCommands.h"

#include "PrivateBus.h"
#include "bus/RemoteControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records what the commands asked for, as one word each.
class TRecordingTarget : public IRemoteCommandTarget {
public:
  std::vector<std::string> Calls;
  void SetDockVisible(TRemoteDock Dock, bool Visible) override {
    // Indexed by the value of TRemoteDock, so the order must follow that enumeration and its
    // values must stay within 0..2.
    const char* names[] = {"preview", "info", "log"};
    Calls.push_back(std::string(Visible ? "show " : "hide ") + names[static_cast<int>(Dock)]);
  }
  void SetConversionPaused(bool Paused) override { Calls.push_back(Paused ? "pause" : "resume"); }
  void CloseFromRemote() override { Calls.push_back("close"); }
  void EndProcessNow() override { Calls.push_back("end"); }
};

}  // namespace

TEST(RemoteCommands, CommandTable) {
  // A wParam of 1 marks a command; the low byte of lParam selects it. For 0 to 5, half the number
  // is the dock and an odd number hides it: 3 gives dock 1, "hide info".
  struct Row {
    std::uint32_t wParam;
    std::int64_t lParam;
    const char* call;  // nullptr: nothing
  } rows[] = {
      {1, 0, "show preview"}, {1, 1, "hide preview"}, {1, 2, "show info"}, {1, 3, "hide info"},
      {1, 4, "show log"},     {1, 5, "hide log"},     {1, 6, "pause"},     {1, 7, "resume"},
      {1, 8, "close"},        {1, 9, "end"},
      {1, 0x106, "pause"},    // only the low byte counts
      {1, -256 + 7, "resume"},
      {1, 10, nullptr},       {1, 255, nullptr},      {1, 0x1FF, nullptr},
      // Broadcasts (ours coming back, or anyone's) and other values are no commands.
      {2, 6, nullptr},        {4, 1, nullptr},        {0, 6, nullptr},     {11, 8, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.wParam << ", " << row.lParam);
    // A new target for each row, so calls cannot leak from one row into the next.
    TRecordingTarget target;
    // The return value must agree with the recorded calls: true exactly when the row expects one.
    const bool acted = RunRemoteCommand(target, row.wParam, row.lParam);
    EXPECT_EQ(acted, row.call != nullptr);
    if (row.call) {
      EXPECT_EQ(target.Calls, std::vector<std::string>{row.call});
    } else {
      EXPECT_TRUE(target.Calls.empty());
    }
  }
}

TEST(RemoteCommands, EndingAtOnceAbortsRecordsSavesThenExits) {
  for (bool running : {true, false}) {
    SCOPED_TRACE(running);
    std::vector<std::string> steps;
    TProcessEnd end;
    // The question comes before the abort, since afterwards the answer could no longer tell
    // whether a conversion was cut off.
    end.WorkRunning = [&] {
      steps.push_back("asked");
      return running;
    };
    end.AbortWork = [&] { steps.push_back("abort"); };
    end.WriteCompletionStatus = [&](const QString& s) { steps.push_back("status " + s.toStdString()); };
    end.SaveLog = [&] {
      steps.push_back("save log");
      throw std::runtime_error("disk full");  // a failing step does not keep the process alive
    };
    end.Exit = [&](int status) { steps.push_back("exit " + std::to_string(status)); };
    EndProcessAtOnce(end);
    if (running) {
      EXPECT_EQ(steps, (std::vector<std::string>{"asked", "abort", "status failed", "save log", "exit 0"}));
    } else {
      // Without running work the abort is still called, but no "failed" status is written.
      EXPECT_EQ(steps, (std::vector<std::string>{"asked", "abort", "save log", "exit 0"}));
    }
  }
}

TEST(RemoteCommandsDeathTest, EndingAtOnceEndsTheProcessWithStatusZero) {
  // The threadsafe style runs the test binary anew for the child instead of continuing from a bare
  // fork, which matters when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndProcessAtOnce(TProcessEnd{}), ::testing::ExitedWithCode(0), "");
}

// Commands sent by dbus-send arrive through the bus layer and run the table; the
// last one of a sequence has arrived when its effect is seen, so the earlier ones have too.
TEST(RemoteCommands, CommandsFromAPeerOnTheBus) {
  TPrivateBus bus;
  ASSERT_TRUE(bus.Ok());
  TRemoteControl remote(bus.Connection());
  TRecordingTarget target;
  // Connected before Start, so that the first command already finds a handler.
  remote.OnCommand = [&](TRemoteControl*, std::uint32_t w, std::int64_t l) { RunRemoteCommand(target, w, l); };
  remote.Start();
  // The connection's own unique name is the destination. Of the five commands, 10 and 255 select
  // nothing and the one with wParam 2 is no command, which leaves 0x106 (low byte 6, pause) and 3.
  ASSERT_EQ(bus.SendCommand(bus.Connection().baseService(), 1, 10), 0);
  ASSERT_EQ(bus.SendCommand(bus.Connection().baseService(), 2, 6), 0);
  ASSERT_EQ(bus.SendCommand(bus.Connection().baseService(), 1, 255), 0);
  ASSERT_EQ(bus.SendCommand(bus.Connection().baseService(), 1, 0x106), 0);
  ASSERT_EQ(bus.SendCommand(bus.Connection().baseService(), 1, 3), 0);
  ASSERT_TRUE(WaitForEvents([&] { return target.Calls.size() >= 2; }));
  // Comparing the whole vector also catches an ignored command that acted after all.
  EXPECT_EQ(target.Calls, (std::vector<std::string>{"pause", "hide info"}));
}
