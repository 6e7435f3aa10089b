#pragma once
// The disc's playback options, owned by the engine and read by the authoring of
// the navigation files, and the menu whose pages number the menu program chains.

class TDVD_Menu_collection;
class IMenuPageLayout;

class TIfoParametersContext {
public:
  TIfoParametersContext() { SetDefaults(); }
  void SetDefaults() {
    LoopPlayback = true;
    SequentialPlayback = true;
    AutoPlay = true;
    MenuPresent = true;
  }

  bool LoopPlayback = true;       // after the last title, start again with the first
  bool SequentialPlayback = true; // after a title, play the next one instead of the menu
  bool AutoPlay = true;           // with a menu: start with title 1 instead of the menu
  bool MenuPresent = true;        // a menu is encoded and written
  // The menu the menu VOB was encoded from; set by the engine when it passes a
  // menu VOB collection. Not owned.
  TDVD_Menu_collection* MenuCollection = nullptr;
  // The pages and title buttons of that menu, which number the menu program
  // chains of the navigation files; set together with MenuCollection. Not owned.
  const IMenuPageLayout* MenuLayout = nullptr;
};
