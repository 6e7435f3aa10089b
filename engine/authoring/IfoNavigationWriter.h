#pragma once
// The conversion run's navigation writer: after the last title set it writes
// the disc's IFO and BUP files into the output folder from the VOBU
// collections the multiplexer filled.

#include "IConversionSeams.h"

class TIfoNavigationWriter final : public INavigationWriter {
public:
  bool WriteNavigationFiles(AvConverter& Engine, std::span<IVobuInfo* const> TitleSets, IVobuInfo* Menu,
                            TIfoParametersContext& Params) override;
};
