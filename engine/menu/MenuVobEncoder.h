#pragma once
// The conversion run's menu step: after the last title set it builds the
// engine's menu from the titles that reached the disc and encodes it into
// "VIDEO_TS.VOB" of the output folder.

#include "IConversionSeams.h"

#include <memory>

class TVobuCollectionInfo;

class TMenuVobEncoder final : public IMenuEncoder {
public:
  TMenuVobEncoder();
  ~TMenuVobEncoder() override;
  IVobuInfo* EncodeMenu(AvConverter& Engine, const QStringList& TitleNames, bool IsPal,
                        TIfoParametersContext& Params) override;

private:
  // The menu VOB's record of the last call, kept for the navigation files.
  std::unique_ptr<TVobuCollectionInfo> FMenu;
};
