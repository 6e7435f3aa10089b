#pragma once
/*
 * quarn_hwe: the program's burning library. A C interface on an opaque handle;
 * every call is safe on a null handle (it does nothing and gives 0, an empty
 * text or the "not supported" value below).
 *
 * Texts are UTF-8 both ways. Every call that fills a buffer takes the buffer's
 * size in bytes, ends the text with NUL, cuts it at a character boundary when it
 * does not fit and returns the length written (without the NUL). Flags are int:
 * 0 is off, anything else on.
 *
 * All slow work (grabbing a drive, reading the media, burning) runs on one worker
 * thread per handle, which also raises every event through the callback. A call
 * never grabs or waits for a drive, so it is safe from the GUI thread; the media
 * calls answer from what the worker last read. The library holds no lock of its
 * own while it calls back. After Hwe_Free returns, no callback comes.
 *
 * The backend is chosen at Hwe_Init by the environment variable
 * VELMORA_HWE_BACKEND: "libburn" (the default) or "fake" (scripted drives for
 * tests, see HweFake.h). VELMORA_HWE_PSEUDO gives the libburn backend pseudo
 * writers that write an image file instead of a disc; while it is set, no real
 * drive is listed. One entry per line (or separated by '|'):
 *
 *     [LETTER=]TARGET[;profile=N][;sectors=N][;speeds=F,F,...]
 *
 * TARGET is a regular file or a new file in an existing folder ("stdio:" in front
 * is allowed), never a device; LETTER defaults to the next free one from 'Z'
 * down; profile (MMC profile, decimal or 0x...), sectors (capacity in 2048-byte
 * sectors) and speeds (x factors) replace what the file itself would report
 * (profile 0xFFFF, the file system's free space, no speeds).
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct THweHandle* HWE_HANDLE;

/* Reserved is always null. Value is a number, or for HWE_EVENT_MESSAGE a pointer
   to a NUL-terminated UTF-8 text that is valid only during the call. */
typedef void (*HWE_CALLBACK)(void* Reserved, int EventType, intptr_t Value, void* UserData);

/* Events. */
#define HWE_EVENT_WRITE_STARTED 0
#define HWE_EVENT_CACHING 1
#define HWE_EVENT_MEDIA 2 /* media present (any state): read Hwe_GetMediaStatus */
#define HWE_EVENT_NO_MEDIA 3
#define HWE_EVENT_ERASING 4
#define HWE_EVENT_FORMATTING 5 /* progress 0..65535 */
/* 6 is reserved and never sent. */
#define HWE_EVENT_WRITING 7    /* progress 0..65535, never decreasing */
#define HWE_EVENT_FINALIZING 8 /* progress 0..65535; sent once between the last 7 and the 9 */
#define HWE_EVENT_COMPLETED 9  /* completion code below; every burn ends with 16 or 17 */
#define HWE_EVENT_MESSAGE 10   /* "Critical error: ", "Error: ", "Warning: " or "Info: " and the text */
#define HWE_EVENT_DEVICES_CHANGED 11 /* the new number of CD/DVD devices */

/* Completion codes (Value of HWE_EVENT_COMPLETED). A failure gives its own code,
   then 16; a good burn gives 17. 0 and 8 are never sent. */
#define HWE_WRITE_INIT_OK 0
#define HWE_WRITE_NO_FILES 1
#define HWE_WRITE_IFO_BUP_MISSING 2
#define HWE_WRITE_IFO_INVALID 3
#define HWE_WRITE_NO_ACCESS 4
#define HWE_WRITE_TOO_BIG 5
#define HWE_WRITE_MEDIA_NOT_READY 6
#define HWE_WRITE_ERASE_FAILED 7
#define HWE_WRITE_TEMP_SPACE 8
#define HWE_WRITE_IMAGE_FAILED 9
#define HWE_WRITE_FORMAT_FAILED 10
#define HWE_WRITE_DEVICE_BUSY 11
#define HWE_WRITE_DEVICE_INIT_FAILED 12
#define HWE_WRITE_BUFFERING_FAILED 13
#define HWE_WRITE_BAD_MEDIA 14
#define HWE_WRITE_FINALIZE_FAILED 15
#define HWE_WRITE_FAILED 16
#define HWE_WRITE_SUCCESS 17

/* Media status (Hwe_GetMediaStatus). */
#define HWE_MEDIA_BLANK 0       /* ready */
#define HWE_MEDIA_WRITABLE 1    /* ready: overwritable, or erasable and blanked before the write */
#define HWE_MEDIA_CLOSED 2      /* closed and not erasable, or appendable write-once */
#define HWE_MEDIA_NONE 3
#define HWE_MEDIA_NOT_READY 4   /* unready or unsuitable */

/* What the calls that do nothing on this system give when they return a number
   (Hwe_GetWriteStatus, Hwe_GetLayerStatus, Hwe_GetWriterMode, Hwe_DmaEnabled,
   Hwe_Blank, Hwe_StartDataWriting, Hwe_StartIsoWriting). The ones that return a
   flag (Hwe_CloseTray, Hwe_LockTray, Hwe_UnlockTray, Hwe_SetWriterMode,
   Hwe_SetMediaToRom) give 0, and Hwe_GetMediaVolumeName an empty text. */
#define HWE_NOT_SUPPORTED (-1)

/* Life. LibraryPath and OwnerWindow are accepted and not used. Gives 0 on success.
   A handle is made even when the backend fails to start: it then has no writers
   and every burn ends with 12, then 16. */
int Hwe_Init(const char* LibraryPath, void* OwnerWindow, HWE_HANDLE* Handle);
int Hwe_RegisterCallback(HWE_HANDLE Handle, HWE_CALLBACK Callback, void* UserData);
/* Cancels a running burn (waiting at most 30 s for the drive), then stops the
   worker. No callback comes after it returns. */
int Hwe_Free(HWE_HANDLE Handle);

/* Writers and devices. */
int Hwe_GetDvdWritersCount(HWE_HANDLE Handle);
int Hwe_GetDvdReadersCount(HWE_HANDLE Handle); /* every listed device reads DVDs */
int Hwe_GetDvdWriterName(HWE_HANDLE Handle, int Index, char* Buffer, int BufferSize);
int Hwe_GetWriterDosDevice(HWE_HANDLE Handle, int Index); /* letter in the low byte, 0 for none */
int Hwe_SetWriter(HWE_HANDLE Handle, int Index);           /* 1 when selected, else 0 */
int Hwe_SetWriterBydosDevice(HWE_HANDLE Handle, int Letter);
int Hwe_IsDvdWriter(HWE_HANDLE Handle); /* 1 when a writer is selected */
/* The name of the device with that letter; 0 and an empty text when there is none. */
int Hwe_GetDeviceName(HWE_HANDLE Handle, int Letter, char* Buffer, int BufferSize);
int Hwe_GetDriveStatus(HWE_HANDLE Handle, int Letter); /* 1 when a device has that letter, else 0 */
int Hwe_DmaEnabled(HWE_HANDLE Handle, int Letter);
/* The DVD kinds the selected writer writes, joined with ", ". */
int Hwe_GetWriterSupportedMediaList(HWE_HANDLE Handle, char* Buffer, int BufferSize);

/* Media of the selected writer, as the worker last read it. */
int Hwe_GetMediaStatus(HWE_HANDLE Handle);
int Hwe_GetMediaType(HWE_HANDLE Handle); /* MMC profile, 0 for none */
int Hwe_EmptyMediaSize(HWE_HANDLE Handle); /* free 2048-byte sectors, never negative */
/* The DVD kinds the writer writes whose capacity holds Bytes, joined with ", ". */
int Hwe_GetSuitableMediaList(HWE_HANDLE Handle, int64_t Bytes, char* Buffer, int BufferSize);
int Hwe_GetMediaVolumeName(HWE_HANDLE Handle, char* Buffer, int BufferSize);
/* x factors and raw speeds (kB/s) in the same order, fastest first; the number
   given; the rest of the arrays is set to 0. */
int Hwe_GetMediaWriteSpeeds(HWE_HANDLE Handle, float* Speeds, int Count);
int Hwe_GetWriteSpeeds(HWE_HANDLE Handle, int* Speeds, int Count);
int Hwe_SetWriteSpeed(HWE_HANDLE Handle, int Speed); /* raw; 0 the fastest; used at the next write */

/* Options. The getters give back what was set. SendWebStats is only stored:
   nothing is ever sent anywhere. */
int Hwe_GetEnablePolling(HWE_HANDLE Handle);
int Hwe_SetEnablePolling(HWE_HANDLE Handle, int Value);
int Hwe_GetSendWebStats(HWE_HANDLE Handle);
int Hwe_SetSendWebStats(HWE_HANDLE Handle, int Value);
int Hwe_GetDontAutoEject(HWE_HANDLE Handle);
int Hwe_SetDontAutoEject(HWE_HANDLE Handle, int Value);
int Hwe_GetPreferDVDRSao(HWE_HANDLE Handle);
int Hwe_SetPreferDVDRSao(HWE_HANDLE Handle, int Value);
int Hwe_GetWriterMode(HWE_HANDLE Handle, int Flag);
int Hwe_SetWriterMode(HWE_HANDLE Handle, int A, int B);
int Hwe_SetMediaToRom(HWE_HANDLE Handle, int Value);

/* Tray. Hwe_OpenTray asks the worker to eject and gives 1 when there is a writer. */
int Hwe_OpenTray(HWE_HANDLE Handle);
int Hwe_CloseTray(HWE_HANDLE Handle);
int Hwe_LockTray(HWE_HANDLE Handle);
int Hwe_UnlockTray(HWE_HANDLE Handle);

/* Writing. Hwe_StartWriting returns at once (0 when the burn was queued); the
   burn reports through events 0 ... 9. A second start while one runs is refused
   with a message and no completion events (1). */
int Hwe_StartWriting(HWE_HANDLE Handle, const char* Folder, const char* VolumeName);
int Hwe_StartDataWriting(HWE_HANDLE Handle, const char* A, const char* B);
int Hwe_StartIsoWriting(HWE_HANDLE Handle, const char* IsoFile);
int Hwe_Blank(HWE_HANDLE Handle, int A, int B);
int Hwe_AbortWrite(HWE_HANDLE Handle); /* 1 when a burn was running */
int Hwe_GetWriteStatus(HWE_HANDLE Handle);
int Hwe_GetLayerStatus(HWE_HANDLE Handle);

#ifdef __cplusplus
}
#endif
