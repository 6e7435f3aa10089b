/*
 * Holds the options in memory as typed fields and exposes them as Qt properties, so that code
 * working by name can reach them. Values go from the store through the setters into the fields,
 * from there to the dialog's widgets and back, and return to the store with SaveToRegistry.
 * TComponentList gives the dialog side its lookup from a setting's name to an object. Where
 * defaults are wanted for missing values, LoadDefaults has to run before LoadFromRegistry, because
 * a load leaves those settings alone. The fonts are objects reached by pointer; the other settings
 * are handed out by value.
 */
#pragma once
// The user's settings: 40 published properties, read by every part of the program,
// edited by the options dialog, stored in the registry layer under
// HKEY_LOCAL_MACHINE\Software\Quarn\Velmora\settings, one value per property.

#include "Graphics.h"
#include "PersistedValues.h"
#include "U_dvd_auth_enum.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <utility>
#include <vector>

// Named only by reference in this header, so the declaration is enough here; code that calls its
// members needs the Qt header.
class QMetaProperty;
// Store() returns this type by value. A declaration may do that with an incomplete type, but
// whoever defines or calls Store() needs the full class.
class TRegistryStore;
// The underlying type must match the one in the enum's definition. Because it is given here, the
// enum is complete enough to be passed by value in the ForEachSetting callback.
enum class TPropertyKind : std::uint8_t;

// Objects by name, compared regardless of case; the first of two equal names wins.
class TComponentList {
public:
  // False (and nothing added) when the name is already listed.
  bool Add(const QString& Name, QObject* Object);
  // The list is const but the object found is not: a caller may change the widget through the
  // pointer. A name differing only in case finds the same entry, so "gen_theme" finds "Gen_Theme".
  QObject* Find(const QString& Name) const;
  // Counts the names accepted. An object refused by Add because its name was taken is not in it,
  // so two objects named "Edit" and "EDIT" count as 1.
  int Count() const { return static_cast<int>(FItems.size()); }

private:
  // The pointers are borrowed: destroying the list deletes none of the objects, and an entry
  // dangles once its object is gone. A list should therefore not outlive the form it was filled
  // from. The vector holds no original spelling, only the folded one.
  std::vector<std::pair<QString, QObject*>> FItems;  // keyed by the case-folded name
};

// The property names are a contract: they name the values in the store and the matching members or
// widgets of the options dialog, so renaming one cuts it off from both. No property has a NOTIFY
// signal, so code that keeps a copy of a setting has to read it again to see a change. The enum
// types are written with dvd_auth:: because the meta-object records the type name as it is spelled
// in the property.
class TVelmoraSettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Gen_Workingfolder READ Gen_Workingfolder WRITE SetGen_Workingfolder)
  Q_PROPERTY(bool Gen_CheckForUpdate READ Gen_CheckForUpdate WRITE SetGen_CheckForUpdate)
  Q_PROPERTY(bool Gen_BypassPromptForUpdateDialog READ Gen_BypassPromptForUpdateDialog WRITE SetGen_BypassPromptForUpdateDialog)
  Q_PROPERTY(QString Gen_Theme READ Gen_Theme WRITE SetGen_Theme)
  Q_PROPERTY(bool Gen_FlipPreview READ Gen_FlipPreview WRITE SetGen_FlipPreview)
  Q_PROPERTY(bool Chap_AutoInsertChapter READ Chap_AutoInsertChapter WRITE SetChap_AutoInsertChapter)
  Q_PROPERTY(bool Chap_dont_insert_in_small_segments READ Chap_dont_insert_in_small_segments WRITE SetChap_dont_insert_in_small_segments)
  Q_PROPERTY(qint64 Chap_Duration_Ms READ Chap_Duration_Ms WRITE SetChap_Duration_Ms)
  Q_PROPERTY(qint64 Chap_Minimum_Segment_Duration_Ms READ Chap_Minimum_Segment_Duration_Ms WRITE SetChap_Minimum_Segment_Duration_Ms)
  Q_PROPERTY(bool Auth_Auto_Start READ Auth_Auto_Start WRITE SetAuth_Auto_Start)
  Q_PROPERTY(bool Auth_Integrate_Menu READ Auth_Integrate_Menu WRITE SetAuth_Integrate_Menu)
  Q_PROPERTY(bool Auth_Sequential_Playback READ Auth_Sequential_Playback WRITE SetAuth_Sequential_Playback)
  Q_PROPERTY(bool Auth_Loop_Playback READ Auth_Loop_Playback WRITE SetAuth_Loop_Playback)
  Q_PROPERTY(QString Menu_Default_title READ Menu_Default_title WRITE SetMenu_Default_title)
  Q_PROPERTY(QString Menu_Default_Background READ Menu_Default_Background WRITE SetMenu_Default_Background)
  Q_PROPERTY(int Menu_Entries_Per_Pages READ Menu_Entries_Per_Pages WRITE SetMenu_Entries_Per_Pages)
  Q_PROPERTY(TFont* Menu_Title_Font READ Menu_Title_Font WRITE SetMenu_Title_Font)
  Q_PROPERTY(TFont* Menu_Font READ Menu_Font WRITE SetMenu_Font)
  Q_PROPERTY(dvd_auth::e_video_standard TvFmt_Video_Standard READ TvFmt_Video_Standard WRITE SetTvFmt_Video_Standard)
  Q_PROPERTY(dvd_auth::e_tv_screen TvFmt_TV_Screen READ TvFmt_TV_Screen WRITE SetTvFmt_TV_Screen)
  Q_PROPERTY(dvd_auth::e_resize TvFmt_Resize READ TvFmt_Resize WRITE SetTvFmt_Resize)
  Q_PROPERTY(bool Burn_On_Dvd READ Burn_On_Dvd WRITE SetBurn_On_Dvd)
  Q_PROPERTY(TCharValue Burn_Writer READ Burn_Writer WRITE SetBurn_Writer)
  Q_PROPERTY(bool Burn_AddOriginalFilesToDvd READ Burn_AddOriginalFilesToDvd WRITE SetBurn_AddOriginalFilesToDvd)
  Q_PROPERTY(QString Burn_Speed READ Burn_Speed WRITE SetBurn_Speed)
  Q_PROPERTY(bool Burn_delete_files READ Burn_delete_files WRITE SetBurn_delete_files)
  Q_PROPERTY(bool Burn_Send_Stats READ Burn_Send_Stats WRITE SetBurn_Send_Stats)
  Q_PROPERTY(bool Burn_Dont_Eject_At_Completion READ Burn_Dont_Eject_At_Completion WRITE SetBurn_Dont_Eject_At_Completion)
  Q_PROPERTY(bool Burn_Prefer_SAO_Mode READ Burn_Prefer_SAO_Mode WRITE SetBurn_Prefer_SAO_Mode)
  Q_PROPERTY(QString Stt_default_language READ Stt_default_language WRITE SetStt_default_language)
  Q_PROPERTY(TFont* Stt_Default_Font READ Stt_Default_Font WRITE SetStt_Default_Font)
  Q_PROPERTY(TByteValue Stt_relative_position READ Stt_relative_position WRITE SetStt_relative_position)
  Q_PROPERTY(bool Stt_auto_select_on_dvd READ Stt_auto_select_on_dvd WRITE SetStt_auto_select_on_dvd)
  Q_PROPERTY(QString Aud_default_language READ Aud_default_language WRITE SetAud_default_language)
  Q_PROPERTY(dvd_auth::e_audio_format Aud_format READ Aud_format WRITE SetAud_format)
  Q_PROPERTY(bool Aud_auto_select_on_dvd READ Aud_auto_select_on_dvd WRITE SetAud_auto_select_on_dvd)
  Q_PROPERTY(int Enc_target_size READ Enc_target_size WRITE SetEnc_target_size)
  Q_PROPERTY(dvd_auth::TThreadPriority Enc_Conversion_priority READ Enc_Conversion_priority WRITE SetEnc_Conversion_priority)
  Q_PROPERTY(int Enc_video_qmin READ Enc_video_qmin WRITE SetEnc_video_qmin)
  Q_PROPERTY(bool enc_Log_Engine_Messages READ enc_Log_Engine_Messages WRITE Setenc_Log_Engine_Messages)

public:
  // The key below HKEY_LOCAL_MACHINE.
  static QString RegistryKey();

  // ExeFolder: the program's data folder (<prefix>/share/velmora, or the program's
  // own folder in a build tree); the default menu background lies below it.
  // RegistryDir empty: the registry layer's default folder.
  explicit TVelmoraSettings(const QString& ExeFolder, QObject* Parent = nullptr, const QString& RegistryDir = {});
  ~TVelmoraSettings() override;

  // Fixed for callers once the object is constructed: there is a getter but no setter, and it is
  // not a property, so it is not among the stored settings.
  QString ExeFolder() const { return FExeFolder; }

  // Every setting to its default, directly (the setters' limits do not apply).
  void LoadDefaults();
  // One snapshot of the store, every value present through its setter; a value
  // missing keeps what the setting holds. An error names the first value that
  // cannot be read, or the file.
  std::expected<void, QString> LoadFromRegistry();
  // All 40 values and the font subkeys, defaults included, in one change of the
  // store: another instance sees the old settings or the new, never a mixture.
  std::expected<void, QString> SaveToRegistry();

  // The options dialog's mapping: a property of the form's own class with the
  // setting's name wins, else a widget of that name (compared regardless of case).
  void CopyToForm(QObject* Form);
  // Returns nothing, so the caller gets no result that tells it of a setting for which the form
  // had no matching component.
  void CopyFromForm(QObject* Form);
  // Root, then depth first in creation order every owned object with a name.
  // Returns the number added.
  static int CollectComponents(QObject* Root, TComponentList& List);

  // The Linux defaults that depend on the machine.
  static QString DefaultWorkingFolder();
  // Static, like DefaultWorkingFolder, so both can be asked before a settings object exists and
  // neither depends on the values one holds.
  static QString DefaultLanguage();

  // String getters return a QString by value. The data is shared until one side changes, so this
  // is cheap, and a caller's copy stays as it was when the setting changes later.
  QString Gen_Workingfolder() const { return FGen_Workingfolder; }
  // The inline setters only change the field in memory. Nothing reaches the store until
  // SaveToRegistry runs, so a value set here is lost at exit without it.
  void SetGen_Workingfolder(const QString& V) { FGen_Workingfolder = V; }
  bool Gen_CheckForUpdate() const { return FGen_CheckForUpdate; }
  void SetGen_CheckForUpdate(bool V) { FGen_CheckForUpdate = V; }
  bool Gen_BypassPromptForUpdateDialog() const { return FGen_BypassPromptForUpdateDialog; }
  void SetGen_BypassPromptForUpdateDialog(bool V) { FGen_BypassPromptForUpdateDialog = V; }
  QString Gen_Theme() const { return FGen_Theme; }
  void SetGen_Theme(const QString& V) { FGen_Theme = V; }
  bool Gen_FlipPreview() const { return FGen_FlipPreview; }
  void SetGen_FlipPreview(bool V) { FGen_FlipPreview = V; }
  bool Chap_AutoInsertChapter() const { return FChap_AutoInsertChapter; }
  void SetChap_AutoInsertChapter(bool V) { FChap_AutoInsertChapter = V; }
  bool Chap_dont_insert_in_small_segments() const { return FChap_dont_insert_in_small_segments; }
  void SetChap_dont_insert_in_small_segments(bool V) { FChap_dont_insert_in_small_segments = V; }
  qint64 Chap_Duration_Ms() const { return FChap_Duration_Ms; }
  // Stored values pass through here on a load, while LoadDefaults writes the field directly. A
  // default must therefore be acceptable as it stands, since no setter adjusts it.
  void SetChap_Duration_Ms(qint64 V);
  qint64 Chap_Minimum_Segment_Duration_Ms() const { return FChap_Minimum_Segment_Duration_Ms; }
  // Takes the number as given, zero and negative values included, and does not compare it with
  // Chap_Duration_Ms. Code that relies on a relation between the two has to test it itself.
  void SetChap_Minimum_Segment_Duration_Ms(qint64 V) { FChap_Minimum_Segment_Duration_Ms = V; }
  bool Auth_Auto_Start() const { return FAuth_Auto_Start; }
  void SetAuth_Auto_Start(bool V) { FAuth_Auto_Start = V; }
  bool Auth_Integrate_Menu() const { return FAuth_Integrate_Menu; }
  void SetAuth_Integrate_Menu(bool V) { FAuth_Integrate_Menu = V; }
  bool Auth_Sequential_Playback() const { return FAuth_Sequential_Playback; }
  void SetAuth_Sequential_Playback(bool V) { FAuth_Sequential_Playback = V; }
  bool Auth_Loop_Playback() const { return FAuth_Loop_Playback; }
  void SetAuth_Loop_Playback(bool V) { FAuth_Loop_Playback = V; }
  QString Menu_Default_title() const { return FMenu_Default_title; }
  void SetMenu_Default_title(const QString& V) { FMenu_Default_title = V; }
  QString Menu_Default_Background() const { return FMenu_Default_Background; }
  void SetMenu_Default_Background(const QString& V) { FMenu_Default_Background = V; }
  int Menu_Entries_Per_Pages() const { return FMenu_Entries_Per_Pages; }
  // Callers should read the getter back after setting, not assume that the number passed in is the
  // number held: the setters may apply limits.
  void SetMenu_Entries_Per_Pages(int V);
  TFont* Menu_Title_Font() const { return FMenu_Title_Font; }
  // Changes the existing font object and leaves the pointer alone, so pointers handed out earlier
  // by Menu_Title_Font() stay valid and show the new font.
  void SetMenu_Title_Font(TFont* V) { FMenu_Title_Font->Assign(V); }
  // Hands out the settings' own font object, not a copy. A change made through this pointer
  // changes the setting at once, without a call of SetMenu_Font.
  TFont* Menu_Font() const { return FMenu_Font; }
  void SetMenu_Font(TFont* V) { FMenu_Font->Assign(V); }
  e_video_standard TvFmt_Video_Standard() const { return FTvFmt_Video_Standard; }
  // Stored without a range check, as with the other enum setters here. An integer cast to the enum
  // must be tested before it is passed in.
  void SetTvFmt_Video_Standard(e_video_standard V) { FTvFmt_Video_Standard = V; }
  e_tv_screen TvFmt_TV_Screen() const { return FTvFmt_TV_Screen; }
  void SetTvFmt_TV_Screen(e_tv_screen V) { FTvFmt_TV_Screen = V; }
  e_resize TvFmt_Resize() const { return FTvFmt_Resize; }
  void SetTvFmt_Resize(e_resize V) { FTvFmt_Resize = V; }
  bool Burn_On_Dvd() const { return FBurn_On_Dvd; }
  void SetBurn_On_Dvd(bool V) { FBurn_On_Dvd = V; }
  // The chosen writer's letter; 0 for none.
  TCharValue Burn_Writer() const { return FBurn_Writer; }
  void SetBurn_Writer(TCharValue V);
  bool Burn_AddOriginalFilesToDvd() const { return FBurn_AddOriginalFilesToDvd; }
  void SetBurn_AddOriginalFilesToDvd(bool V) { FBurn_AddOriginalFilesToDvd = V; }
  QString Burn_Speed() const { return FBurn_Speed; }
  // The speed is kept as text, not as a number, and any string is accepted, the empty one
  // included. A reader that needs a number has to convert it and handle a failed conversion.
  void SetBurn_Speed(const QString& V) { FBurn_Speed = V; }
  bool Burn_delete_files() const { return FBurn_delete_files; }
  void SetBurn_delete_files(bool V) { FBurn_delete_files = V; }
  // Stored and handed to the burning engine, which sends nothing anywhere.
  bool Burn_Send_Stats() const { return FBurn_Send_Stats; }
  void SetBurn_Send_Stats(bool V) { FBurn_Send_Stats = V; }
  bool Burn_Dont_Eject_At_Completion() const { return FBurn_Dont_Eject_At_Completion; }
  void SetBurn_Dont_Eject_At_Completion(bool V) { FBurn_Dont_Eject_At_Completion = V; }
  bool Burn_Prefer_SAO_Mode() const { return FBurn_Prefer_SAO_Mode; }
  void SetBurn_Prefer_SAO_Mode(bool V) { FBurn_Prefer_SAO_Mode = V; }
  QString Stt_default_language() const { return FStt_default_language; }
  void SetStt_default_language(const QString& V);
  TFont* Stt_Default_Font() const { return FStt_Default_Font; }
  void SetStt_Default_Font(TFont* V) { FStt_Default_Font->Assign(V); }
  TByteValue Stt_relative_position() const { return FStt_relative_position; }
  void SetStt_relative_position(TByteValue V);
  bool Stt_auto_select_on_dvd() const { return FStt_auto_select_on_dvd; }
  void SetStt_auto_select_on_dvd(bool V) { FStt_auto_select_on_dvd = V; }
  QString Aud_default_language() const { return FAud_default_language; }
  void SetAud_default_language(const QString& V);
  e_audio_format Aud_format() const { return FAud_format; }
  void SetAud_format(e_audio_format V) { FAud_format = V; }
  bool Aud_auto_select_on_dvd() const { return FAud_auto_select_on_dvd; }
  void SetAud_auto_select_on_dvd(bool V) { FAud_auto_select_on_dvd = V; }
  int Enc_target_size() const { return FEnc_target_size; }
  void SetEnc_target_size(int V);
  TThreadPriority Enc_Conversion_priority() const { return FEnc_Conversion_priority; }
  void SetEnc_Conversion_priority(TThreadPriority V) { FEnc_Conversion_priority = V; }
  int Enc_video_qmin() const { return FEnc_video_qmin; }
  void SetEnc_video_qmin(int V);
  // The lower-case "enc" belongs to the property name. Qt looks properties up with regard to case,
  // so property("Enc_Log_Engine_Messages") does not find this one.
  bool enc_Log_Engine_Messages() const { return Fenc_Log_Engine_Messages; }
  void Setenc_Log_Engine_Messages(bool V) { Fenc_Log_Engine_Messages = V; }

private:
  // No store is kept as a member; each call hands its caller a separate object. The settings thus
  // hold nothing open between a load and a save, and changes made by another instance show only
  // after a new load.
  TRegistryStore Store() const;
  // Every stored setting with the form's component of its name (none: null).
  void ForEachSetting(QObject* Form, const std::function<void(const QMetaProperty&, TPropertyKind, QObject*)>& Fn);

  QString FExeFolder;
  // Empty is a meaningful value here, not an unset one: it selects the default folder of the
  // registry layer.
  QString FRegistryDir;

  // The strings have no initial value below and so start empty, whereas the flags, numbers and
  // enums start with the values written beside them. Those hold from construction until
  // LoadDefaults, a load or a setter changes them.
  QString FGen_Workingfolder;
  bool FGen_CheckForUpdate = true;
  bool FGen_BypassPromptForUpdateDialog = false;
  QString FGen_Theme;
  bool FGen_FlipPreview = false;
  bool FChap_AutoInsertChapter = true;
  bool FChap_dont_insert_in_small_segments = true;
  qint64 FChap_Duration_Ms = 0;
  qint64 FChap_Minimum_Segment_Duration_Ms = 0;
  bool FAuth_Auto_Start = true;
  bool FAuth_Integrate_Menu = true;
  bool FAuth_Sequential_Playback = true;
  bool FAuth_Loop_Playback = true;
  QString FMenu_Default_title;
  QString FMenu_Default_Background;
  int FMenu_Entries_Per_Pages = 4;
  // The three font pointers have no initial value here, so the constructor has to set them before
  // anything else runs. Their setters call Assign through the pointer without a null test.
  TFont* FMenu_Title_Font;
  TFont* FMenu_Font;
  e_video_standard FTvFmt_Video_Standard = vs_automatic;
  e_tv_screen FTvFmt_TV_Screen = tvs_automatic;
  e_resize FTvFmt_Resize = r_automatic;
  bool FBurn_On_Dvd = true;
  // The braces give the empty value, which means that no writer is chosen.
  TCharValue FBurn_Writer{};
  bool FBurn_AddOriginalFilesToDvd = false;
  QString FBurn_Speed;
  // On from the start, so an object whose settings were never loaded already asks for deletion.
  // Code that acts on this flag should do so only after the settings have been loaded.
  bool FBurn_delete_files = true;
  bool FBurn_Send_Stats = true;
  bool FBurn_Dont_Eject_At_Completion = false;
  bool FBurn_Prefer_SAO_Mode = false;
  QString FStt_default_language;
  TFont* FStt_Default_Font;
  TByteValue FStt_relative_position{90};
  bool FStt_auto_select_on_dvd = false;
  QString FAud_default_language;
  e_audio_format FAud_format = af_automatic;
  bool FAud_auto_select_on_dvd = true;
  int FEnc_target_size = 4400;
  TThreadPriority FEnc_Conversion_priority = tpNormal;
  int FEnc_video_qmin = 2;
  bool Fenc_Log_Engine_Messages = false;
};
