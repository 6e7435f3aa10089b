/*
 * Assembles, saves and reads back a whole navigation file held as one block of sectors. Building
 * runs through LayOut, which detaches the old views, assigns sectors, writes the header pointers
 * and copies the tables in; BuildVts and BuildVmg then fill the header fields of their kind.
 * Loading replaces the block and, if the header is valid, points the member tables at their places
 * in it. Those tables are views into the block, so they are detached before its bytes are
 * replaced.
 */
#include "U_IfoFile.h"

#include "DelphiFormat.h"
#include "Stream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstring>

namespace {
const char kVtsId[] = "DVDVIDEO-VTS";
const char kVmgId[] = "DVDVIDEO-VMG";
using TKind = TIFOVideoAttributes::TKind;
}  // namespace

// The parts of both file kinds are created once, whichever kind is handled later. Loading and
// building only attach or detach them, so references from the accessors stay good for the life of
// this object.
TIfo::TIfo()
    : TIfoPart(nullptr, QStringLiteral("IFO file")),
      FFirstPlayPGC(std::make_unique<TPGC_Table>(this, QStringLiteral("First-play program chain"))),
      FVMG_PTT_SRPT(std::make_unique<TVMG_PTT_SRPT_Table>(this)),
      FVMGM_PGCI_UT(std::make_unique<TMenu_Program_Chain_Table>(this, QStringLiteral("VMGM_PGCI_UT"))),
      FVMG_PTL_MAIT(std::make_unique<TVMG_PTL_MAIT_Table>(this)),
      FVMG_VTS_ATRT(std::make_unique<TVMG_VTS_ATRT_Table>(this)),
      FVMG_TXTDT_MG(std::make_unique<TVMG_TXTDT_MG_Table>(this)),
      FVMGM_C_ADT(std::make_unique<TCell_Address_Table>(this, QStringLiteral("VMGM_C_ADT"))),
      FVMGM_VOBU_ADMAP(std::make_unique<TVOBU_Address_Map>(this, QStringLiteral("VMGM_VOBU_ADMAP"))),
      FMenuAttributes(std::make_unique<TIFOVideoAttributes>(this, QStringLiteral("Menu attributes"), TKind::Menu)),
      FVTS_PTT_SRPT(std::make_unique<TVTS_PTT_SRPT_Table>(this)),
      FVTS_PGCIT(std::make_unique<TTitle_Program_Chain_Table>(this, QStringLiteral("VTS_PGCIT"))),
      FVTSM_PGCI_UT(std::make_unique<TMenu_Program_Chain_Table>(this, QStringLiteral("VTSM_PGCI_UT"))),
      FVTS_TMAPT(std::make_unique<TTime_Map>(this, QStringLiteral("VTS_TMAPT"))),
      FVTSM_C_ADT(std::make_unique<TCell_Address_Table>(this, QStringLiteral("VTSM_C_ADT"))),
      FVTSM_VOBU_ADMAP(std::make_unique<TVOBU_Address_Map>(this, QStringLiteral("VTSM_VOBU_ADMAP"))),
      FVTS_C_ADT(std::make_unique<TCell_Address_Table>(this, QStringLiteral("VTS_C_ADT"))),
      FVTS_VOBU_ADMAP(std::make_unique<TVOBU_Address_Map>(this, QStringLiteral("VTS_VOBU_ADMAP"))),
      FTitleAttributes(std::make_unique<TIFOVideoAttributes>(this, QStringLiteral("Title attributes"), TKind::Title)) {}

TIfo::~TIfo() = default;

// The list must name every part: one left out would miss both frame rate changes and DetachTables,
// and could keep viewing a block that has been replaced.
template <typename F>
void TIfo::ForEachPart(F f) {
  TIfoPart* parts[] = {FFirstPlayPGC.get(), FVMG_PTT_SRPT.get(), FVMGM_PGCI_UT.get(), FVMG_PTL_MAIT.get(),
                       FVMG_VTS_ATRT.get(), FVMG_TXTDT_MG.get(), FVMGM_C_ADT.get(),   FVMGM_VOBU_ADMAP.get(),
                       FMenuAttributes.get(), FVTS_PTT_SRPT.get(), FVTS_PGCIT.get(),  FVTSM_PGCI_UT.get(),
                       FVTS_TMAPT.get(),    FVTSM_C_ADT.get(),   FVTSM_VOBU_ADMAP.get(), FVTS_C_ADT.get(),
                       FVTS_VOBU_ADMAP.get(), FTitleAttributes.get()};
  for (TIfoPart* p : parts) f(*p);
}

void TIfo::SetFrameRate(std::uint8_t Value) {
  TIfoPart::SetFrameRate(Value);
  ForEachPart([&](TIfoPart& p) { p.SetFrameRate(Value); });
}

QString TIfo::GetIdentifier() const {
  if (Available() < 12) return {};
  const auto id = Bytes(0, 12);
  return QString::fromLatin1(reinterpret_cast<const char*>(id.data()), 12);
}

// Needs at least 12 bytes in the block, which is why LayOut sizes the header sector first. The
// terminating zero of the constant is not copied.
void TIfo::SetIdentifier(bool IsVts) {
  std::memcpy(Bytes(0, 12).data(), IsVts ? kVtsId : kVmgId, 12);
}

// Longer text is cut at 32 characters and shorter text is padded with zeros, so 14 characters are
// followed by 18 zero bytes.
void TIfo::SetProviderId(const QString& Text) {
  auto field = Bytes(0x40, 32);
  std::fill(field.begin(), field.end(), 0);
  const QByteArray text = Text.left(32).toLatin1();
  std::copy_n(text.constData(), std::min<qsizetype>(text.size(), 32), field.begin());
}

// The length test comes first so that the header is read only when a whole sector of it is there.
bool TIfo::IsValid() const {
  return Available() >= IfoSectorSize && GetByte(0x20) == 0 &&
         (GetIdentifier() == QLatin1String(kVtsId) || GetIdentifier() == QLatin1String(kVmgId));
}

// Looks at the identifier alone. AttachTables treats whatever is not a VTS as a VMG, which holds
// because it runs only after IsValid has accepted one of the two.
bool TIfo::IsVts() const { return Available() >= 12 && GetIdentifier() == QLatin1String(kVtsId); }

// Sector 0 is the header, so a pointer of 0 means there is no table and nothing is copied. The
// block must already have its final size, since a sector past the end is skipped without an error.
void TIfo::CopyToSector(const TIfoPart* Table, std::int64_t Sector) {
  if (!Table || Table->IsEmpty() || Sector <= 0 || Sector * IfoSectorSize >= Available()) return;
  // A table may declare more bytes than it has; only those present are read.
  const std::int64_t size = std::min(Table->GetSize(), Table->Available());
  const std::int64_t at = Sector * IfoSectorSize;
  auto dest = Bytes(at, RoundUpToSector(size));
  const auto src = Table->Bytes(0, size);
  std::ranges::copy(src, dest.begin());
  // Clears the rest of the last sector: a table of 3000 bytes fills two sectors, the last 1096
  // bytes of them zero.
  std::fill(dest.begin() + size, dest.end(), 0);
}

// Works in two passes, because the total size is known only after every table has its sector.
// Tables of 3000 and 100 bytes get sectors 1 and 3; the block ends at 8192 bytes, so the last
// sector is 3. The order of the list is the order in the file.
void TIfo::LayOut(bool IsVts, std::initializer_list<TPlacement> Tables) {
  DetachTables();
  Resize(0);
  Resize(IfoSectorSize);
  SetIdentifier(IsVts);
  std::int64_t position = IfoSectorSize;
  // A table without bytes (absent, or a read-back view that keeps no size)
  // takes no sector: it must not share one with the table after it.
  auto present = [](const TPlacement& t) { return t.Table && !t.Table->IsEmpty() && t.Table->GetSize() > 0; };
  for (const TPlacement& t : Tables) {
    if (!present(t)) continue;
    SetBE32(t.Pointer, static_cast<std::uint32_t>(position / IfoSectorSize));
    position += RoundUpToSector(t.Table->GetSize());
  }
  Resize(position);
  SetLastSectorOfIfo(static_cast<std::uint32_t>(position / IfoSectorSize - 1));
  SetByte(0x21, 0x11);
  // The pointers written in the first pass are read back here, so both passes must skip the same
  // tables.
  for (const TPlacement& t : Tables)
    if (present(t)) CopyToSector(t.Table, GetBE32(t.Pointer));
  FMenuAttributes->AttachAt(0x100);
}

void TIfo::BuildVts(TVTS_PTT_SRPT_Table* PTT_SRPT, TTitle_Program_Chain_Table* PGCIT,
                    TMenu_Program_Chain_Table* VTSM_PGCI_UT, TTime_Map* TMAPT, TCell_Address_Table* VTSM_C_ADT,
                    TVOBU_Address_Map* VTSM_VOBU_ADMAP, TCell_Address_Table* VTS_C_ADT,
                    TVOBU_Address_Map* VTS_VOBU_ADMAP) {
  LayOut(true, {{PTT_SRPT, 0xC8},
                {PGCIT, 0xCC},
                {VTSM_PGCI_UT, 0xD0},
                {TMAPT, 0xD4},
                {VTSM_C_ADT, 0xD8},
                {VTSM_VOBU_ADMAP, 0xDC},
                {VTS_C_ADT, 0xE0},
                {VTS_VOBU_ADMAP, 0xE4}});
  // The end address is the last byte of the header sector, counted from 0.
  SetVtsMatEndAddress(2047);
  FTitleAttributes->AttachAt(0x200);
}

void TIfo::BuildVmg(TVMG_PTT_SRPT_Table* TT_SRPT, TVMG_VTS_ATRT_Table* VTS_ATRT, TCell_Address_Table* VMGM_C_ADT,
                    TVOBU_Address_Map* VMGM_VOBU_ADMAP, TMenu_Program_Chain_Table* VMGM_PGCI_UT) {
  LayOut(false, {{TT_SRPT, 0xC4},
                 {VMGM_PGCI_UT, 0xC8},
                 {VTS_ATRT, 0xD0},
                 {VMGM_C_ADT, 0xD8},
                 {VMGM_VOBU_ADMAP, 0xDC}});
  SetRegionMask(0x40);
  SetVolumeCount(1);
  SetVolumeNumber(1);
  SetSideId(1);
  SetTitleSetCount(1);
  SetProviderId(QStringLiteral("QUARN SOFTWARE"));
  // The order matters from here: the chain needs its place in the header before its capacity is
  // set and it is initialised, and the end address is computed from the finished command table.
  SetFirstPlayPGCAddress(FirstPlayPGCAddress);
  FFirstPlayPGC->SetFrameRate(GetFrameRate());
  FFirstPlayPGC->AttachAt(FirstPlayPGCAddress);
  // The chain may grow into the rest of the header sector, no further.
  FFirstPlayPGC->SetCommandCapacity(FirstPlayCommandCapacity);
  FFirstPlayPGC->InitFirstPlayPGC();
  UpdateVmgMatEndAddress();
}

// The command table's end address counts from the start of that table, so three terms are added:
// offset 236 and end address 15 give 1024 + 236 + 15 = 1275. Call this again whenever the chain's
// command table changes size.
void TIfo::UpdateVmgMatEndAddress() {
  TPGC_Table& fp = *FFirstPlayPGC;
  SetVmgMatEndAddress(
      static_cast<std::uint32_t>(FirstPlayPGCAddress + fp.GetCommandTableOffset() + fp.GetCommandTableEndAddress()));
}

void TIfo::DetachTables() {
  ForEachPart([](TIfoPart& p) { p.Detach(); });
}

// The same header bytes point to different tables in the two kinds of file: 0xC8 is the PTT_SRPT
// of a VTS but the menu chains of a VMG. The kind must therefore be settled before any pointer is
// used.
void TIfo::AttachTables() {
  // Widened to 64 bits before multiplying, as a 32-bit sector number from the file could overflow
  // when turned into a byte offset.
  auto sector = [&](int pointer) { return std::int64_t(GetBE32(pointer)) * IfoSectorSize; };
  if (IsVts()) {
    FMenuAttributes->AttachAt(0x100);
    FTitleAttributes->AttachAt(0x200);
    // The frame rate comes from the attributes just attached and is passed to all parts before the
    // tables below are attached.
    SetFrameRate(FTitleAttributes->GetVideoStandard() == 1 ? 25 : 30);
    FVTS_PTT_SRPT->AttachAt(sector(0xC8));
    FVTS_PGCIT->AttachAt(sector(0xCC));
    FVTSM_PGCI_UT->AttachAt(sector(0xD0));
    FVTS_TMAPT->AttachAt(sector(0xD4));
    FVTSM_C_ADT->AttachAt(sector(0xD8));
    FVTSM_VOBU_ADMAP->AttachAt(sector(0xDC));
    FVTS_C_ADT->AttachAt(sector(0xE0));
    FVTS_VOBU_ADMAP->AttachAt(sector(0xE4));
  } else {
    FMenuAttributes->AttachAt(0x100);
    SetFrameRate(FMenuAttributes->GetVideoStandard() == 1 ? 25 : 30);
    FTitleAttributes->Detach();
    FVMG_PTT_SRPT->AttachAt(sector(0xC4));
    // This header field holds a byte address, not a sector number, so it is not multiplied.
    FFirstPlayPGC->AttachAt(GetBE32(0x84));
    FVMGM_PGCI_UT->AttachAt(sector(0xC8));
    FVMG_PTL_MAIT->AttachAt(sector(0xCC));
    FVMG_VTS_ATRT->AttachAt(sector(0xD0));
    FVMG_TXTDT_MG->AttachAt(sector(0xD4));
    FVMGM_C_ADT->AttachAt(sector(0xD8));
    FVMGM_VOBU_ADMAP->AttachAt(sector(0xDC));
  }
}

// A file without a valid header is no error: its bytes are kept, no table is attached and the size
// is returned, so callers should ask IsValid. The size limits are tested before the block is
// resized.
std::int64_t TIfo::LoadFromStream(TStream& Stream) {
  DetachTables();
  Stream.SetPosition(0);
  const std::int64_t size = Stream.Size();
  if (size < 0) Fail(QStringLiteral("IFO file: the size of the stream cannot be told"));
  if (size > MaxFileSize)
    Fail(Fmt(QStringLiteral("IFO file: %d bytes, more than the %d a navigation file may have"), size, MaxFileSize));
  Resize(0);
  Resize(size);
  if (size > 0 && !Stream.ReadBuffer(GetData(), size))
    Fail(Fmt(QStringLiteral("IFO file: only part of the %d bytes could be read"), size));
  if (IsValid()) {
    try {
      // One table that fails undoes them all, so a caller who catches the exception never sees a
      // half-attached file.
      AttachTables();
    } catch (...) {
      DetachTables();
      throw;
    }
  }
  return GetSize();
}

std::int64_t TIfo::LoadFromFile(const QString& FileName) {
  QFile f(FileName);
  if (!f.open(QIODevice::ReadOnly)) throw EFOpenError(Fmt(QStringLiteral("Cannot open file %s"), FileName));
  // Tested before reading, so that an oversized file is not pulled into memory.
  if (f.size() > MaxFileSize)
    Fail(Fmt(QStringLiteral("IFO file %s: %d bytes, more than the %d a navigation file may have"), FileName, f.size(),
             MaxFileSize));
  TMemoryStream m;
  const QByteArray bytes = f.readAll();
  m.WriteBuffer(bytes.constData(), bytes.size());
  FFileName = FileName;
  return LoadFromStream(m);
}

// QSaveFile writes to a temporary file and puts it in place on commit, so a failed write leaves an
// existing file as it was. An empty block skips the write and gives an empty file.
void TIfo::SaveToFile(const QString& FileName) {
  QSaveFile f(FileName);
  if (!f.open(QIODevice::WriteOnly)) throw EFCreateError(Fmt(QStringLiteral("Cannot create file %s"), FileName));
  FFileName = FileName;
  const std::int64_t size = GetSize();
  const bool written = size == 0 || f.write(reinterpret_cast<const char*>(GetData()), size) == size;
  if (!written || !f.commit()) {
    f.cancelWriting();
    throw EStreamError(Fmt(QStringLiteral("Error writing file %s: %s"), FileName, f.errorString()));
  }
}

// If saving the IFO throws, the BUP is not touched. The extension is matched in either case, and a
// name without it simply gets ".BUP" appended.
void TIfo::SaveIfoAndBup(const QString& IfoFileName) {
  SaveToFile(IfoFileName);
  QString bup = IfoFileName;
  if (bup.endsWith(QLatin1String(".IFO"), Qt::CaseInsensitive)) bup.chop(4);
  SaveToFile(bup + QStringLiteral(".BUP"));
}

std::int64_t TIfo::GetTitleSetSectorCount(const QString& Folder) const {
  const QDir dir(Folder);
  auto sizeOf = [&](const QString& name) {
    const QFileInfo fi(dir.filePath(name));
    return fi.exists() ? fi.size() : std::int64_t(0);
  };
  std::int64_t bytes = 0;
  if (FTitleSetNumber > 0) {
    bytes = sizeOf(QString::asprintf("VTS_%02d_0.VOB", FTitleSetNumber));
    // Title parts are numbered 1 to 9 and the count stops at the first gap: with parts 1, 2 and 4
    // present, part 4 is not counted.
    for (int part = 1; part < 10; ++part) {
      const QString name = QString::asprintf("VTS_%02d_%d.VOB", FTitleSetNumber, part);
      if (!QFileInfo::exists(dir.filePath(name))) break;
      bytes += sizeOf(name);
    }
  } else {
    bytes = sizeOf(QStringLiteral("VIDEO_TS.VOB"));
  }
  // Dividing by 1024 instead of the sector size counts this file twice, once as IFO and once as
  // BUP: 10240 bytes are 5 sectors and add 10.
  return bytes / IfoSectorSize + GetSize() / 1024;
}
