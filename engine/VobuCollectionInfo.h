/*
 * Wraps one VOBU collection in the interface the conversion run uses. Figures and flags are
 * forwarded straight to the owned collection, so there is no second copy that could differ from
 * it. What is added through Collection() therefore shows at once in the run's figures.
 */
#pragma once
// A title set's VOBU collection as the conversion run sees it. The navigation
// writer is handed these and takes the collection back with Collection().

#include "IVobuInfo.h"
#include "U_VobuCollection.h"

class TVobuCollectionInfo final : public IVobuInfo {
public:
  explicit TVobuCollectionInfo(const TDVDPalette* Palette) : FCollection(Palette) {}

  TVobuCollection& Collection() { return FCollection; }
  const TVobuCollection& Collection() const { return FCollection; }

  void SetWide(bool Wide) override { FCollection.SetWide(Wide); }
  bool IsWide() const override { return FCollection.Wide(); }
  void SetFrameRate(int Rate) override { FCollection.SetFrameRate(Rate); }
  int FrameRate() const override { return FCollection.FrameRate(); }
  void SetPulldown(bool Pulldown) override { FCollection.SetPulldown(Pulldown); }
  bool IsPulldown() const override { return FCollection.Pulldown(); }
  std::int64_t BytesWritten() const override { return FCollection.BytesWritten(); }
  std::int64_t GetSize() const override { return FCollection.GetSize(); }
  int OverflowCount() const override { return FCollection.OverflowCount(); }
  int OverflowPeak() const override { return FCollection.OverflowPeak(); }
  int UnderflowCount() const override { return FCollection.UnderflowCount(); }
  int UnderflowPeak() const override { return FCollection.UnderflowPeak(); }

private:
  // Held by value, so references taken from Collection() end with this object.
  TVobuCollection FCollection;
};
