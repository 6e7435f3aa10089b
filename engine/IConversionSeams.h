#pragma once
// The seams through which the conversion run reaches the work that other units
// do: making title sets, opening the output and transcoding one title set,
// encoding the menu, and writing the navigation files of the disc. The engine
// holds them as plain pointers it does not own; each is called on the
// conversion thread only.

#include "ITitleSet.h"

#include <QStringList>

#include <memory>
#include <span>

class AvConverter;
class TIfoParametersContext;

// Makes the engine's title sets (the title set of the sources).
class ITitleSetFactory {
public:
  virtual ~ITitleSetFactory() = default;
  virtual std::unique_ptr<ITitleSet> CreateTitleSet() = 0;
};

// Converts one title set. The engine has chosen standard, aspect and bit rate and
// set them in its encoder options before it calls OpenOutput.
class ITitleSetTranscoder {
public:
  virtual ~ITitleSetTranscoder() = default;
  // Opens the output over Engine.OutputCluster, which the engine has laid out
  // as the VOB set of title set Index + 1 (old parts deleted), with the
  // engine's encoder options. False after logging why.
  virtual bool OpenOutput(AvConverter& Engine, ITitleSet& TitleSet, int Index) = 0;
  // Transcodes the title set into the open output and closes it. Polls
  // Engine.PollAbortAndPause() before each packet it reads. 0, or a negative
  // code whose message was logged; an abort ends it early with 0.
  virtual int TranscodeTitleSet(AvConverter& Engine, ITitleSet& TitleSet, int Index) = 0;
};

// Encodes the menu into "VIDEO_TS.VOB" of the output folder. Once begun, the
// menu and the navigation files below are carried to their end: neither polls
// Engine.PollAbortAndPause(), so a pause or an abort never leaves a disc half
// authored.
class IMenuEncoder {
public:
  virtual ~IMenuEncoder() = default;
  // TitleNames are the names of the title sets that reached the disc, in disc
  // order; IsPal the standard of the last of them. The menu raises the engine's
  // OnVideoFormat and OnPreviewFrame handlers as its own, and is encoded as 4:3.
  // Sets Params.MenuCollection to the menu it encoded. Returns the menu VOB's collection (owned by the
  // encoder, valid until the next call) or nullptr after logging why.
  virtual IVobuInfo* EncodeMenu(AvConverter& Engine, const QStringList& TitleNames, bool IsPal,
                                TIfoParametersContext& Params) = 0;
};

// Writes VTS_nn_0.IFO/BUP for each title set and VIDEO_TS.IFO/BUP last. The
// collections are those of the finished title sets (and of the menu, or nullptr
// without a menu, whatever Params.MenuPresent says: no menu VOB was written);
// an implementation over the multiplexer's collection type may cast them back
// to it.
class INavigationWriter {
public:
  virtual ~INavigationWriter() = default;
  virtual bool WriteNavigationFiles(AvConverter& Engine, std::span<IVobuInfo* const> TitleSets, IVobuInfo* Menu,
                                    TIfoParametersContext& Params) = 0;
};

struct TConversionSeams {
  ITitleSetFactory* TitleSets = nullptr;
  ITitleSetTranscoder* Transcoder = nullptr;
  IMenuEncoder* Menu = nullptr;
  INavigationWriter* Navigation = nullptr;
};
