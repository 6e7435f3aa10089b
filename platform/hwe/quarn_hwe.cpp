// The C interface over the shared handle: null handles, buffers and the stored
// options are handled here once; the backends do the drive work.

#include "hwe/quarn_hwe.h"

#include "hwe/HweCore.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A null text is noted as "(null)", which keeps it apart from an empty one.
std::string Str(const char* s) { return s ? std::string(s) : std::string("(null)"); }
// Serves HWE_NOTE() without arguments, which the template below cannot match.
std::string Args() { return {}; }
// Joins the arguments with commas by recursion: Args(3, 260) gives "3,260".
template <class T, class... R>
std::string Args(T First, R... Rest) {
  std::string s;
  if constexpr (std::is_pointer_v<T>) s = First ? "buf" : "null";
  else s = std::to_string(First);
  if constexpr (sizeof...(Rest) > 0) s += "," + Args(Rest...);
  return s;
}

// An index outside the list still goes through CopyText, so the caller's buffer is ended with NUL
// and holds no old text. The local copy of the list serves both the range check and the read.
int WriterText(THweHandle* h, int Index, char* Buffer, int Size) {
  const auto w = h->Writers();
  if (Index < 0 || Index >= static_cast<int>(w.size())) return hwe::CopyText({}, Buffer, Size);
  return hwe::CopyText(w[Index].Name, Buffer, Size);
}

// A selected index that lies outside the present list counts as no selection.
bool HasSelection(THweHandle* h) {
  const int s = h->Selected();
  return s >= 0 && s < static_cast<int>(h->Writers().size());
}

// The mask keeps the argument in the range std::toupper is defined for. 'd' finds the writer 'D';
// an unknown letter gives -1, which WriterText turns into an empty text.
int IndexOfLetter(const std::vector<THweWriter>& w, int Letter) {
  const int up = std::toupper(Letter & 0xFF);
  for (size_t i = 0; i < w.size(); ++i)
    if (w[i].Letter == up) return static_cast<int>(i);
  return -1;
}

// Both speed lists of the media, in the same order; the rest of the array 0.
template <class T>
int CopySpeeds(THweHandle* h, const char* Call, T* Speeds, int Count, T hwe::TSpeed::*Field) {
  // Clears the array before the handle is tested, so even a null handle leaves zeros and not stale
  // speeds. The return value says how many entries are real.
  if (Speeds && Count > 0) std::fill(Speeds, Speeds + Count, T{});
  if (!h || !Speeds || Count <= 0) return 0;
  h->Note(Call, std::to_string(Count));
  const auto s = h->Media().Speeds;
  const int n = std::min<int>(Count, static_cast<int>(s.size()));
  for (int i = 0; i < n; ++i) Speeds[i] = s[i].*Field;
  return n;
}

}  // namespace

// A macro because __func__ must name the calling function. It uses the caller's variable h without
// a test, so it belongs after the null check.
#define HWE_NOTE(...) h->Note(__func__, Args(__VA_ARGS__))

extern "C" {

// Hands out a handle even when it returns -1, so the later calls have something to work on and the
// caller still has to free it. Only a null Handle pointer leaves nothing behind.
int Hwe_Init(const char* LibraryPath, void* OwnerWindow, HWE_HANDLE* Handle) {
  if (!Handle) return -1;
  *Handle = nullptr;
  const char* b = std::getenv("VELMORA_HWE_BACKEND");
  // A variable that is set but empty counts as not set and means libburn.
  const std::string backend = b && *b ? b : "libburn";
  THweHandle* h = nullptr;
  int rc = 0;
  std::string error;
  // An unknown backend name matches neither branch and ends in the dead handle, as a failed start
  // does.
  if (backend == "fake") h = NewFakeHandle();
  else if (backend == "libburn") h = NewLibburnHandle(error);
  if (!h) {
    h = NewDeadHandle();
    rc = -1;
  }
  h->StartWorker();
  *Handle = h;
  return rc;
}

// The note holds only 1 or 0 for whether a callback was given, not its address.
int Hwe_RegisterCallback(HWE_HANDLE h, HWE_CALLBACK Callback, void* UserData) {
  if (!h) return 0;
  HWE_NOTE(Callback ? 1 : 0);
  h->SetCallback(Callback, UserData);
  return 1;
}

// Shutdown is called while the handle is still whole, before its destructor runs. The pointer is
// invalid afterwards and must not be passed to any call again.
int Hwe_Free(HWE_HANDLE h) {
  if (!h) return 0;
  h->Shutdown();
  delete h;
  return 1;
}

int Hwe_GetDvdWritersCount(HWE_HANDLE h) {
  if (!h) return 0;
  HWE_NOTE();
  return static_cast<int>(h->Writers().size());
}

// Readers are not counted apart: the number is that of the writers.
int Hwe_GetDvdReadersCount(HWE_HANDLE h) {
  if (!h) return 0;
  HWE_NOTE();
  return static_cast<int>(h->Writers().size());
}

int Hwe_GetDvdWriterName(HWE_HANDLE h, int Index, char* Buffer, int BufferSize) {
  if (!h) return hwe::CopyText({}, Buffer, BufferSize);
  HWE_NOTE(Index, BufferSize);
  return WriterText(h, Index, Buffer, BufferSize);
}

// The cast keeps the letter from turning negative where char is signed. 0 means there is no such
// writer.
int Hwe_GetWriterDosDevice(HWE_HANDLE h, int Index) {
  if (!h) return 0;
  HWE_NOTE(Index);
  const auto w = h->Writers();
  if (Index < 0 || Index >= static_cast<int>(w.size())) return 0;
  return static_cast<unsigned char>(w[Index].Letter);
}

int Hwe_SetWriter(HWE_HANDLE h, int Index) {
  if (!h) return 0;
  HWE_NOTE(Index);
  return h->Select(Index) ? 1 : 0;
}

int Hwe_SetWriterBydosDevice(HWE_HANDLE h, int Letter) {
  if (!h) return 0;
  HWE_NOTE(Letter);
  const int i = IndexOfLetter(h->Writers(), Letter);
  // An unknown letter stops at the first test, so -1 does not reach Select.
  return i >= 0 && h->Select(i) ? 1 : 0;
}

// Tells only whether a listed drive is selected, as the list itself holds writers.
int Hwe_IsDvdWriter(HWE_HANDLE h) {
  if (!h) return 0;
  HWE_NOTE();
  return HasSelection(h) ? 1 : 0;
}

int Hwe_GetDeviceName(HWE_HANDLE h, int Letter, char* Buffer, int BufferSize) {
  if (!h) return hwe::CopyText({}, Buffer, BufferSize);
  HWE_NOTE(Letter, BufferSize);
  return WriterText(h, IndexOfLetter(h->Writers(), Letter), Buffer, BufferSize);
}

// 1 means the letter belongs to a listed writer; it says nothing about a disc or the tray.
int Hwe_GetDriveStatus(HWE_HANDLE h, int Letter) {
  if (!h) return 0;
  HWE_NOTE(Letter);
  return IndexOfLetter(h->Writers(), Letter) >= 0 ? 1 : 0;
}

int Hwe_DmaEnabled(HWE_HANDLE h, int Letter) {
  if (!h) return HWE_NOT_SUPPORTED;
  HWE_NOTE(Letter);
  return HWE_NOT_SUPPORTED;
}

int Hwe_GetWriterSupportedMediaList(HWE_HANDLE h, char* Buffer, int BufferSize) {
  if (!h) return hwe::CopyText({}, Buffer, BufferSize);
  HWE_NOTE(BufferSize);
  // The list is the fixed table of DVD kinds and is not asked of the drive; the selection only
  // decides between it and an empty text.
  return hwe::CopyText(HasSelection(h) ? hwe::SupportedMediaList() : std::string(), Buffer, BufferSize);
}

int Hwe_GetMediaStatus(HWE_HANDLE h) {
  if (!h) return HWE_MEDIA_NONE;
  HWE_NOTE();
  return h->Media().Status;
}

int Hwe_GetMediaType(HWE_HANDLE h) {
  if (!h) return 0;
  HWE_NOTE();
  return h->Media().Profile;
}

int Hwe_EmptyMediaSize(HWE_HANDLE h) {
  if (!h) return 0;
  HWE_NOTE();
  // The result is in sectors, not bytes. The 64-bit count is clamped to fit the int of the
  // interface: a negative one gives 0, one that is too large gives INT_MAX.
  return static_cast<int>(std::clamp<std::int64_t>(h->Media().FreeSectors, 0, INT_MAX));
}

// Depends on Bytes alone, so it answers without a selected writer, unlike
// Hwe_GetWriterSupportedMediaList.
int Hwe_GetSuitableMediaList(HWE_HANDLE h, int64_t Bytes, char* Buffer, int BufferSize) {
  if (!h) return hwe::CopyText({}, Buffer, BufferSize);
  HWE_NOTE(Bytes, BufferSize);
  return hwe::CopyText(hwe::SuitableMediaList(Bytes), Buffer, BufferSize);
}

// The name is not read from the disc: the buffer gets an empty text and the result is 0, with or
// without a handle.
int Hwe_GetMediaVolumeName(HWE_HANDLE h, char* Buffer, int BufferSize) {
  if (h) HWE_NOTE(BufferSize);
  return hwe::CopyText({}, Buffer, BufferSize);
}

// __func__ is passed along because inside CopySpeeds it would name the helper.
int Hwe_GetMediaWriteSpeeds(HWE_HANDLE h, float* Speeds, int Count) {
  return CopySpeeds(h, __func__, Speeds, Count, &hwe::TSpeed::Factor);
}

int Hwe_GetWriteSpeeds(HWE_HANDLE h, int* Speeds, int Count) {
  return CopySpeeds(h, __func__, Speeds, Count, &hwe::TSpeed::Raw);
}

int Hwe_SetWriteSpeed(HWE_HANDLE h, int Speed) {
  if (!h) return 0;
  HWE_NOTE(Speed);
  // A negative speed is stored as 0.
  h->SetOption(&THweHandle::TOptions::WriteSpeed, std::max(Speed, 0));
  return 1;
}

// Makes the getter and setter of one stored option. The setter passes Value on as given and does
// not reduce it to 0 or 1; the getter gives 0 for a null handle, which looks the same as an option
// that is off.
#define HWE_FLAG(Name, Field)                                   \
  int Hwe_Get##Name(HWE_HANDLE h) {                             \
    if (!h) return 0;                                           \
    HWE_NOTE();                                                 \
    return h->Options().Field;                                  \
  }                                                             \
  int Hwe_Set##Name(HWE_HANDLE h, int Value) {                  \
    if (!h) return 0;                                           \
    HWE_NOTE(Value);                                            \
    h->SetOption(&THweHandle::TOptions::Field, Value);          \
    return 1;                                                   \
  }
// Gives Hwe_GetEnablePolling and Hwe_SetEnablePolling. This is the one flag whose field is named
// differently from its functions.
HWE_FLAG(EnablePolling, Polling)
HWE_FLAG(SendWebStats, SendWebStats)
HWE_FLAG(DontAutoEject, DontAutoEject)
HWE_FLAG(PreferDVDRSao, PreferDVDRSao)
#undef HWE_FLAG

int Hwe_GetWriterMode(HWE_HANDLE h, int Flag) {
  if (h) HWE_NOTE(Flag);
  return HWE_NOT_SUPPORTED;
}

// Changes nothing and returns 0, whereas the getter above answers HWE_NOT_SUPPORTED.
int Hwe_SetWriterMode(HWE_HANDLE h, int A, int B) {
  if (h) HWE_NOTE(A, B);
  return 0;
}

int Hwe_SetMediaToRom(HWE_HANDLE h, int Value) {
  if (h) HWE_NOTE(Value);
  return 0;
}

// 1 means the eject was queued, not that the tray is open.
int Hwe_OpenTray(HWE_HANDLE h) {
  if (!h) return 0;
  HWE_NOTE();
  if (!HasSelection(h)) return 0;
  h->QueueEject();
  return 1;
}

// Only noted: no tray is moved, and 0 tells the caller so. Locking and unlocking below answer
// alike.
int Hwe_CloseTray(HWE_HANDLE h) {
  if (h) HWE_NOTE();
  return 0;
}

int Hwe_LockTray(HWE_HANDLE h) {
  if (h) HWE_NOTE();
  return 0;
}

int Hwe_UnlockTray(HWE_HANDLE h) {
  if (h) HWE_NOTE();
  return 0;
}

int Hwe_StartWriting(HWE_HANDLE h, const char* Folder, const char* VolumeName) {
  if (!h) return HWE_WRITE_DEVICE_INIT_FAILED;
  h->Note(__func__, Str(Folder) + "," + Str(VolumeName));
  // Null texts are noted as "(null)" but passed on as empty ones, since a std::string must not be
  // built from null. A refused job gives 1; HWE_WRITE_INIT_OK means it was taken, not that the
  // disc is written.
  return h->QueueBurn(Folder ? Folder : "", VolumeName ? VolumeName : "") ? HWE_WRITE_INIT_OK : 1;
}

int Hwe_StartDataWriting(HWE_HANDLE h, const char* A, const char* B) {
  if (h) h->Note(__func__, Str(A) + "," + Str(B));
  return HWE_NOT_SUPPORTED;
}

int Hwe_StartIsoWriting(HWE_HANDLE h, const char* IsoFile) {
  if (h) h->Note(__func__, Str(IsoFile));
  return HWE_NOT_SUPPORTED;
}

// There is no separate blanking through this call; it is noted and declined.
int Hwe_Blank(HWE_HANDLE h, int A, int B) {
  if (h) HWE_NOTE(A, B);
  return HWE_NOT_SUPPORTED;
}

int Hwe_AbortWrite(HWE_HANDLE h) {
  if (!h) return 0;
  HWE_NOTE();
  return h->Abort() ? 1 : 0;
}

// Gives no state even during a burn, so a caller cannot poll here for the end of a write.
int Hwe_GetWriteStatus(HWE_HANDLE h) {
  if (h) HWE_NOTE();
  return HWE_NOT_SUPPORTED;
}

int Hwe_GetLayerStatus(HWE_HANDLE h) {
  if (h) HWE_NOTE();
  return HWE_NOT_SUPPORTED;
}

}  // extern "C"
