#pragma once
// A title set's VOBU collection as the conversion run sees it. The collection
// is handed to the run as an IVobuInfo; code that needs the whole collection
// (the navigation writer) takes it back with dynamic_cast<TVobuCollection*>.

#include "IVobuInfo.h"
#include "mux/U_VobuCollection.h"

class TVobuCollectionInfo final : public TVobuCollection, public IVobuInfo {
public:
  explicit TVobuCollectionInfo(const TDVDPalette* Palette) : TVobuCollection(Palette) {}

  void SetWide(bool Wide) override { TVobuCollection::SetWide(Wide); }
  bool Wide() const override { return TVobuCollection::Wide(); }
  void SetFrameRate(int Rate) override { TVobuCollection::SetFrameRate(Rate); }
  int FrameRate() const override { return TVobuCollection::FrameRate(); }
  void SetPulldown(bool Pulldown) override { TVobuCollection::SetPulldown(Pulldown); }
  bool Pulldown() const override { return TVobuCollection::Pulldown(); }
  std::int64_t BytesWritten() const override { return TVobuCollection::BytesWritten(); }
  std::int64_t GetSize() const override { return TVobuCollection::GetSize(); }
  int OverflowCount() const override { return TVobuCollection::OverflowCount(); }
  int OverflowPeak() const override { return TVobuCollection::OverflowPeak(); }
  int UnderflowCount() const override { return TVobuCollection::UnderflowCount(); }
  int UnderflowPeak() const override { return TVobuCollection::UnderflowPeak(); }
};
