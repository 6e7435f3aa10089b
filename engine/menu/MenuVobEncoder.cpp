/*
 * Builds the engine's menu from the title names, encodes it to the menu VOB and, only on success,
 * enters it in Params as collection and layout.
 */
#include "menu/MenuVobEncoder.h"

#include "AvConverter.h"
#include "IfoParametersContext.h"
#include "menu/DVD_Menu_collection.h"
#include "mux/VobuCollectionInfo.h"

TMenuVobEncoder::TMenuVobEncoder() = default;
TMenuVobEncoder::~TMenuVobEncoder() = default;

IVobuInfo* TMenuVobEncoder::EncodeMenu(AvConverter& Engine, const QStringList& TitleNames, bool IsPal,
                                       TIfoParametersContext& Params) {
  // The record handed out by the previous call is freed here, and clearing both pointers makes a
  // failed run leave none behind.
  FMenu.reset();
  Params.MenuCollection = nullptr;
  Params.MenuLayout = nullptr;
  TDVD_Menu_collection& menu = Engine.MenuCollection();
  menu.SetPal(IsPal);
  menu.BuildPages(TitleNames);
  // The menu's pictures and format reach the same handlers as the titles'.
  menu.OnPreviewFrame = Engine.OnPreviewFrame;
  menu.OnVideoFormat = Engine.OnVideoFormat;
  menu.OnLog = Engine.OnLog;
  FMenu = menu.EncodeMenuVob(Engine.OutputFolder() + QStringLiteral("VIDEO_TS.VOB"), false);
  if (!FMenu) return nullptr;
  Params.MenuCollection = &menu;
  Params.MenuLayout = &menu;
  return FMenu.get();
}
