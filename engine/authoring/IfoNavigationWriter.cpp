/*
 * Turns the run's VOB set interfaces back into the multiplexer's collections and passes them, with
 * the output folder and the playback options, to WriteIfoFiles. Title sets keep their order, which
 * fixes their numbers on the disc. A set without a full record ends the call with a logged error
 * before any file is written.
 */
#include "authoring/IfoNavigationWriter.h"

#include "AvConverter.h"
#include "authoring/U_DVDMux_50_Ifo.h"
#include "mux/U_VobuCollection.h"

#include <vector>

bool TIfoNavigationWriter::WriteNavigationFiles(AvConverter& Engine, std::span<IVobuInfo* const> TitleSets,
                                                IVobuInfo* Menu, TIfoParametersContext& Params) {
  // The run hands over what it knows of each VOB set; the authoring needs the
  // multiplexer's whole record behind it.
  std::vector<const TVobuCollection*> sets;
  for (IVobuInfo* info : TitleSets) {
    const auto* c = dynamic_cast<const TVobuCollection*>(info);
    // A null entry fails here too, because dynamic_cast of a null pointer gives null.
    if (c == nullptr) {
      Engine.DoLog(EVT_ERROR, QStringLiteral("The navigation files cannot be written: a title set has no VOBU record"));
      return false;
    }
    sets.push_back(c);
  }
  std::vector<const TVobuCollection*> menus;
  if (Menu) {
    const auto* c = dynamic_cast<const TVobuCollection*>(Menu);
    if (c == nullptr) {
      Engine.DoLog(EVT_ERROR, QStringLiteral("The navigation files cannot be written: the menu has no VOBU record"));
      return false;
    }
    menus.push_back(c);
  }
  return WriteIfoFiles(Engine.OutputFolder(), sets, menus, &Params,
                       [&Engine](TSeverity Severity, const QString& Text) { Engine.DoLog(Severity, Text); });
}
