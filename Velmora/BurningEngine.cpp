/*
 * Adapts the burning library's C interface to the application's engine interface, turning strings,
 * booleans and drive letters into what the library takes and its results into Qt types. Requests
 * go straight to the handle that the constructor obtains and the destructor frees. Events travel
 * the other way: the static callback copies each one on the library's thread and queues it, and
 * DispatchEngineEvent then updates the media state and passes it to the log or notify handler. A
 * shared token that expires with the engine tells queued events whether it still exists.
 */
#include "BurningEngine.h"

#include "GuiDispatcher.h"
#include "QtGuiDispatcher.h"

#include "hwe/HweRules.h"

#include <QFile>

#include <array>
#include <string>

namespace {

// The row with code -1 must stay last, because WriteCompletionText falls back to it when no row
// matches. The size is spelled out, so a new row needs the 19 raised as well.
constexpr std::array<TWriteCompletion, 19> Completions = {{
    {HWE_WRITE_INIT_OK, "HWE_WRITE_INIT_OK", "Write init ok - write process has started"},
    {HWE_WRITE_NO_FILES, "HWE_WRITE_NO_FILES", "Write Failed - No files in the folder"},
    {HWE_WRITE_IFO_BUP_MISSING, "HWE_WRITE_IFO_BUP_MISSING", "Write Failed - IFO / BUP missing"},
    {HWE_WRITE_IFO_INVALID, "HWE_WRITE_IFO_INVALID",
     "Write Failed - IFO contains invalid data. Will not work on some dvd players"},
    {HWE_WRITE_NO_ACCESS, "HWE_WRITE_NO_ACCESS", "Write Failed - Cannot get access to files"},
    {HWE_WRITE_TOO_BIG, "HWE_WRITE_TOO_BIG", "Write Failed - Files are too big to fit on a DVD+/-R(W)"},
    {HWE_WRITE_MEDIA_NOT_READY, "HWE_WRITE_MEDIA_NOT_READY", "Write Failed - Media is not ready to be written"},
    {HWE_WRITE_ERASE_FAILED, "HWE_WRITE_ERASE_FAILED", "Write Failed - Erasure of RW media failed"},
    {HWE_WRITE_TEMP_SPACE, "HWE_WRITE_TEMP_SPACE", "Write Failed - Not enough space in temp folder"},
    {HWE_WRITE_IMAGE_FAILED, "HWE_WRITE_IMAGE_FAILED", "Write Failed - Image cannot be built (out of space?)"},
    {HWE_WRITE_FORMAT_FAILED, "HWE_WRITE_FORMAT_FAILED", "Write Failed - Media formatting failed"},
    {HWE_WRITE_DEVICE_BUSY, "HWE_WRITE_DEVICE_BUSY", "Write Failed - Device is busy"},
    {HWE_WRITE_DEVICE_INIT_FAILED, "HWE_WRITE_DEVICE_INIT_FAILED",
     "Write Failed - initialization of writing device failed"},
    {HWE_WRITE_BUFFERING_FAILED, "HWE_WRITE_BUFFERING_FAILED",
     "Write Failed - Failed to start data buffering (out of memory?)"},
    {HWE_WRITE_BAD_MEDIA, "HWE_WRITE_BAD_MEDIA", "Write Failed - Bad Media"},
    {HWE_WRITE_FINALIZE_FAILED, "HWE_WRITE_FINALIZE_FAILED", "Write maybe good but finalization process has failed"},
    {HWE_WRITE_FAILED, "HWE_WRITE_FAILED", "Write Failed - write error or aborted by user"},
    {HWE_WRITE_SUCCESS, "HWE_WRITE_SUCCESS", "Writing sucessfully completed"},
    {-1, "", "Unknown write completion status"},
}};

int Flag(bool Value) { return Value ? -1 : 0; }

// Characters from U+0100 up become 0 instead of being cut to their low byte, which could name a
// real drive: U+0144 would turn into 0x44, the letter D.
int LetterOf(QChar Letter) { return Letter.unicode() < 0x100 ? Letter.unicode() : 0; }

// A negative length would make fromUtf8 read up to a terminator, so it is taken as 0 and gives an
// empty string.
QString Utf8(const char* Buffer, int Length) { return QString::fromUtf8(Buffer, Length < 0 ? 0 : Length); }

}  // namespace

std::span<const TWriteCompletion> WriteCompletionTable() { return Completions; }

QString WriteCompletionText(int Code) {
  for (const TWriteCompletion& c : Completions)
    if (c.Code == Code) return QString::fromLatin1(c.Text);
  return QString::fromLatin1(Completions.back().Text);
}

void MediaProfileName(int Profile, QString& Name) { Name = QString::fromStdString(hwe::ProfileName(Profile)); }

TBurningEngine::TBurningEngine(const QString& LibraryPath, IGuiDispatcher* OwnerWindow)
    : FDispatcher(OwnerWindow), FAlive(std::make_shared<TBurningEngine*>(this)) {
  // A dispatcher passed in is borrowed and must outlive the engine; only the fallback is owned.
  if (!FDispatcher) {
    FOwnDispatcher = std::make_unique<TQtGuiDispatcher>();
    FDispatcher = FOwnDispatcher.get();
  }
  const QByteArray path = QFile::encodeName(LibraryPath);
  // A failed start shows later as a library without writers.
  Hwe_Init(LibraryPath.isEmpty() ? nullptr : path.constData(), FDispatcher, &FHandle);
  // Registered last: from here on events can arrive on the library's thread, and the callback uses
  // FDispatcher and FAlive at once.
  Hwe_RegisterCallback(FHandle, &TBurningEngine::HweEventCallback, this);
}

// The library is freed while the token and the dispatcher still exist, since a callback may run
// until then. Dispatches still queued afterwards find the token expired and do nothing.
TBurningEngine::~TBurningEngine() {
  try {
    Hwe_Free(FHandle);
  } catch (...) {
  }
  FHandle = nullptr;
  FAlive.reset();
}

// Runs on the library's thread, so it uses only the token and the dispatcher of the engine and
// lets no exception out into the library.
void TBurningEngine::HweEventCallback(void*, int EventType, std::intptr_t Value, void* UserData) {
  try {
    auto* self = static_cast<TBurningEngine*>(UserData);
    if (!self) return;
    std::weak_ptr<TBurningEngine*> alive = self->FAlive;
    // The library's text is gone when this returns: the dispatch gets a copy.
    std::shared_ptr<std::string> text;
    // Value is a pointer only for the message event, where null becomes an empty text; otherwise
    // it travels as a plain number.
    if (EventType == HWE_EVENT_MESSAGE)
      text = std::make_shared<std::string>(Value ? reinterpret_cast<const char*>(Value) : "");
    self->FDispatcher->Queued([alive, EventType, Value, text] {
      try {
        // The engine is used and destroyed on the GUI thread, so it cannot disappear between this
        // lock and the call below.
        auto engine = alive.lock();
        if (!engine) return;
        (*engine)->DispatchEngineEvent(EventType, text ? reinterpret_cast<std::intptr_t>(text->c_str()) : Value);
      } catch (...) {
      }
    });
  } catch (...) {
  }
}

void TBurningEngine::DispatchEngineEvent(int EventType, std::intptr_t Value) {
  if (EventType == HWE_EVENT_MEDIA) {
    const int status = GetMediaStatus();
    // A blank or writable disc sets the flag, a status from HWE_MEDIA_CLOSED to
    // HWE_MEDIA_NOT_READY clears it, and any other value leaves it as it was.
    if (status == HWE_MEDIA_BLANK || status == HWE_MEDIA_WRITABLE) FMediaReady = true;
    else if (status >= HWE_MEDIA_CLOSED && status <= HWE_MEDIA_NOT_READY) FMediaReady = false;
  } else if (EventType == HWE_EVENT_NO_MEDIA) {
    FMediaReady = false;
  }
  // Without a log handler a message goes to OnNotify instead; its Value is then a text pointer
  // that is good only during that call.
  if (EventType == HWE_EVENT_MESSAGE && OnLog) {
    QString text = QString::fromUtf8(Value ? reinterpret_cast<const char*>(Value) : "");
    TSeverity severity = EVT_INFO;
    static const std::pair<const char*, TSeverity> Prefixes[] = {
        {"Error: ", EVT_ERROR}, {"Warning: ", EVT_WARNING}, {"Info: ", EVT_INFO}, {"Critical error: ", EVT_CRITICAL}};
    // The first match is cut off and sets the severity: "Warning: slow disc" is logged as the
    // warning "slow disc". Unmarked text stays whole, as information.
    for (const auto& [prefix, sev] : Prefixes) {
      const QString p = QString::fromLatin1(prefix);
      if (text.startsWith(p)) {
        severity = sev;
        text.remove(0, p.size());
        break;
      }
    }
    OnLog(this, severity, text, TFmtArgs{});
    return;
  }
  if (OnNotify) OnNotify(this, EventType, Value);
}

int TBurningEngine::GetMediaStatus() { return Hwe_GetMediaStatus(FHandle); }
int TBurningEngine::GetDvdWritersCount() { return Hwe_GetDvdWritersCount(FHandle); }
int TBurningEngine::GetDvdReadersCount() { return Hwe_GetDvdReadersCount(FHandle); }
int TBurningEngine::GetWriteStatus() { return Hwe_GetWriteStatus(FHandle); }
int TBurningEngine::GetLayerStatus() { return Hwe_GetLayerStatus(FHandle); }
int TBurningEngine::GetMediaType() { return Hwe_GetMediaType(FHandle); }

void TBurningEngine::GetDvdWriterName(int Index, QString& Name) {
  char buf[256];
  const int n = Hwe_GetDvdWriterName(FHandle, Index, buf, sizeof buf);
  Name = Utf8(buf, n);
}

bool TBurningEngine::GetEnablePolling() { return Hwe_GetEnablePolling(FHandle) != 0; }
void TBurningEngine::SetEnablePolling(bool Value) { Hwe_SetEnablePolling(FHandle, Flag(Value)); }
bool TBurningEngine::GetSendWebStats() { return Hwe_GetSendWebStats(FHandle) != 0; }
void TBurningEngine::SetSendWebStats(bool Value) { Hwe_SetSendWebStats(FHandle, Flag(Value)); }
bool TBurningEngine::GetDontAutoEject() { return Hwe_GetDontAutoEject(FHandle) != 0; }
void TBurningEngine::SetDontAutoEject(bool Value) { Hwe_SetDontAutoEject(FHandle, Flag(Value)); }
bool TBurningEngine::GetPreferDVDRSao() { return Hwe_GetPreferDVDRSao(FHandle) != 0; }
void TBurningEngine::SetPreferDVDRSao(bool Value) { Hwe_SetPreferDVDRSao(FHandle, Flag(Value)); }

// Replaces the caller's list rather than adding to it. An entry's position is the writer index,
// and its Object is the drive letter as a number.
void TBurningEngine::ListWriters(TEngineList* Writers) {
  if (!Writers) return;
  TEngineList list;
  const int count = GetDvdWritersCount();
  for (int i = 0; i < count; ++i) {
    QString name;
    GetDvdWriterName(i, name);
    list.append({name, static_cast<std::intptr_t>(GetWriterDosDevice(i).unicode())});
  }
  *Writers = list;
}

void TBurningEngine::ListDevices(TEngineList* Devices) {
  if (!Devices) return;
  TEngineList list;
  // The scan leaves out A to C and skips letters with an empty name, so callers must use the
  // letter in Object, not the list position.
  for (char16_t l = u'D'; l <= u'Z'; ++l) {
    QString name;
    GetDeviceName(QChar(l), name);
    if (!name.isEmpty()) list.append({name, static_cast<std::intptr_t>(l)});
  }
  *Devices = list;
}

void TBurningEngine::StartWriting(const QString& Folder, const QString& VolumeName) {
  Hwe_StartWriting(FHandle, QFile::encodeName(Folder).constData(), VolumeName.toUtf8().constData());
}

void TBurningEngine::StartDataWriting(const QString& A, const QString& B) {
  Hwe_StartDataWriting(FHandle, QFile::encodeName(A).constData(), QFile::encodeName(B).constData());
}

void TBurningEngine::StartIsoWriting(const QString& IsoFile) {
  Hwe_StartIsoWriting(FHandle, QFile::encodeName(IsoFile).constData());
}

int TBurningEngine::Blank(bool A, bool B) { return Hwe_Blank(FHandle, Flag(A), Flag(B)); }
int TBurningEngine::SetWriter(int Index) { return Hwe_SetWriter(FHandle, Index); }
int TBurningEngine::AbortWrite() { return Hwe_AbortWrite(FHandle); }
bool TBurningEngine::OpenTray() { return Hwe_OpenTray(FHandle) != 0; }
bool TBurningEngine::CloseTray() { return Hwe_CloseTray(FHandle) != 0; }
bool TBurningEngine::LockTray() { return Hwe_LockTray(FHandle) != 0; }
bool TBurningEngine::UnlockTray() { return Hwe_UnlockTray(FHandle) != 0; }

int TBurningEngine::GetMediaVolumeName(QString& Name) {
  char buf[256];
  const int n = Hwe_GetMediaVolumeName(FHandle, buf, sizeof buf);
  Name = Utf8(buf, n);
  return n;
}

int TBurningEngine::EmptyMediaSize() { return Hwe_EmptyMediaSize(FHandle); }

int TBurningEngine::GetSuitableMediaList(std::int64_t Sectors, QString& List) {
  char buf[1024];
  // The library takes bytes: 1000 sectors become 2048000. Sectors has 64 bits, so disc-sized
  // products do not overflow.
  const int n = Hwe_GetSuitableMediaList(FHandle, Sectors * 2048, buf, sizeof buf);
  List = Utf8(buf, n);
  return n;
}

int TBurningEngine::GetWriterMode(int Flag) { return Hwe_GetWriterMode(FHandle, Flag); }
bool TBurningEngine::SetWriterMode(int A, int B) { return Hwe_SetWriterMode(FHandle, A, B) != 0; }
bool TBurningEngine::SetMediaToRom(bool Value) { return Hwe_SetMediaToRom(FHandle, Flag(Value)) != 0; }
int TBurningEngine::GetDriveStatus(QChar Letter) { return Hwe_GetDriveStatus(FHandle, LetterOf(Letter)); }

void TBurningEngine::GetDeviceName(QChar Letter, QString& Name) {
  char buf[1024];
  const int n = Hwe_GetDeviceName(FHandle, LetterOf(Letter), buf, sizeof buf);
  Name = n == 0 ? QString() : Utf8(buf, n);
}

bool TBurningEngine::SetWriterBydosDevice(QChar Letter) {
  return Hwe_SetWriterBydosDevice(FHandle, LetterOf(Letter)) != 0;
}

QChar TBurningEngine::GetWriterDosDevice(int Index) {
  return QChar(static_cast<char16_t>(Hwe_GetWriterDosDevice(FHandle, Index) & 0xFF));
}

int TBurningEngine::DmaEnabled(QChar Letter) { return Hwe_DmaEnabled(FHandle, LetterOf(Letter)); }

int TBurningEngine::GetWriterSupportedMediaList(QString& List) {
  char buf[1024];
  const int n = Hwe_GetWriterSupportedMediaList(FHandle, buf, sizeof buf);
  List = Utf8(buf, n);
  return n;
}

bool TBurningEngine::IsDvdWriter() { return Hwe_IsDvdWriter(FHandle) != 0; }

// The arrays run in parallel: factors[i] is the multiple shown and raw[i] the value SetWriteSpeed
// later sends. Both start zeroed because the first factor not above 0 ends the list.
void TBurningEngine::FillWriteSpeeds(TEngineList* Speeds) {
  constexpr int Max = 50;
  float factors[Max] = {};
  int raw[Max] = {};
  Hwe_GetMediaWriteSpeeds(FHandle, factors, Max);
  Hwe_GetWriteSpeeds(FHandle, raw, Max);
  if (!Speeds) return;
  TEngineList list;
  for (int i = 0; i < Max && factors[i] > 0; ++i) {
    // QString::number always writes '.', whatever the locale: no process-wide
    // separator has to be switched for it.
    QString text = QString::number(static_cast<double>(factors[i]), 'f', 2);
    while (text.endsWith(u'0')) text.chop(1);
    // The point stops the loop above, so 10.00 is cut to "10." and then to "10", never to "1";
    // 2.40 becomes "2.4".
    if (text.endsWith(u'.') || text.endsWith(u',')) text.chop(1);
    list.append({u'x' + text, raw[i]});
  }
  *Speeds = list;
}

void TBurningEngine::SetWriteSpeed(const TEngineList* Speeds, int Index) {
  if (!Speeds || Index < 0 || Index >= Speeds->size()) return;
  Hwe_SetWriteSpeed(FHandle, static_cast<int>((*Speeds)[Index].Object));
}
