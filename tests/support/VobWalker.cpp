/*
 * Turns raw 2048-byte packs into parsed records and a list of faults, then checks addresses and
 * times across the whole walk. WalkVob and WalkVobFile cut the input into packs; for each one
 * WalkPack runs a TPackReader, which fills the TVobPack and appends faults to the walk's shared
 * error list. A navigation pack goes on to ReadNavPack, which captures what libdvdread prints.
 * CheckVobuAddresses and CheckVobTiming need a finished walk, since they compare packs with each
 * other or use the parsed navigation data.
 */
#include "VobWalker.h"

#include <dvdread/nav_read.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace testsupport {

namespace {

// The walk stops only between packs: Fail drops further messages once the list is full, but the
// current pack is still read to its end.
constexpr std::size_t MaxErrors = 100;
// With their 6-byte packet headers the two packets fill the pack exactly: 38 + 6 + 980 = 1024,
// where the DSI packet starts, and 1024 + 6 + 1018 = 2048.
constexpr std::size_t PciOffset = 38, DsiOffset = 1024;
constexpr std::uint16_t PciLength = 980, DsiLength = 1018;

// Runs Work with stdout and stderr sent to a temporary file; returns what it printed.
template <typename F>
std::string CaptureOutput(F&& Work) {
  // Text still buffered from before must go out first, or it would be flushed into the sink and
  // taken for Work's output.
  std::fflush(stdout);
  std::fflush(stderr);
  std::FILE* sink = std::tmpfile();
  if (!sink) {
    // Work has to run even without a sink, because it also fills the caller's structures; its
    // output then goes to the usual streams and the result is empty.
    Work();
    return {};
  }
  // The redirection holds for the whole process, so anything another thread prints during Work
  // ends up in the text too.
  const int savedOut = ::dup(1), savedErr = ::dup(2);
  ::dup2(::fileno(sink), 1);
  ::dup2(::fileno(sink), 2);
  Work();
  // Flushed while descriptors 1 and 2 still point at the sink; after they are restored, the
  // buffered text would reach the real output instead.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  std::string text;
  // The duplicated descriptors share the sink's file position, which now stands at the end of the
  // written text.
  std::rewind(sink);
  std::array<char, 1024> buf{};
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), sink)) > 0;) text.append(buf.data(), n);
  std::fclose(sink);
  return text;
}

// Reads one pack; all offsets are checked against the pack's own end.
class TPackReader {
public:
  TPackReader(std::span<const std::uint8_t, VobPackSize> Bytes, TVobPack& Pack, std::vector<std::string>& Errors)
      : B(Bytes), P(Pack), E(Errors) {}

  // A plain Fail notes a fault and reads on; a returned Fail gives up, because the offsets that
  // follow can't be worked out. Giving up also skips CheckNavPack, so such a pack is never marked
  // as a navigation pack.
  void Read() {
    if (!(B[0] == 0 && B[1] == 0 && B[2] == 1 && B[3] == 0xBA)) return Fail(0, "no pack start code 00 00 01 BA");
    if ((B[4] & 0xC4) != 0x44 || !(B[6] & 0x04) || !(B[8] & 0x04) || !(B[9] & 0x01))
      return Fail(4, "not an MPEG-2 pack header (SCR marker bits)");
    // The 33 bits are spread over five bytes with marker bits between them. For example, 44 00 0C
    // 04 04 leaves only 0C >> 3 = 1, shifted by 15, which gives 32768.
    P.ScrBase = std::uint64_t(B[4] >> 3 & 0x07) << 30 | std::uint64_t(B[4] & 0x03) << 28 | std::uint64_t(B[5]) << 20 |
                std::uint64_t(B[6] >> 3) << 15 | std::uint64_t(B[6] & 0x03) << 13 | std::uint64_t(B[7]) << 5 |
                B[8] >> 3;
    // The extension counts 27 MHz ticks within one 90 kHz tick, 300 to each, so 299 is the largest
    // valid value.
    P.ScrExtension = (B[8] & 0x03) << 7 | B[9] >> 1;
    if (P.ScrExtension >= 300) Fail(8, "SCR extension " + std::to_string(P.ScrExtension) + " above 299");
    if ((B[12] & 0x03) != 0x03) Fail(12, "mux rate marker bits");
    // 22 bits: the bytes 01 89 C3 give 16384 + 8768 + 48 = 25200, which is 1,260,000 bytes a
    // second.
    P.MuxRate = std::uint32_t(B[10]) << 14 | std::uint32_t(B[11]) << 6 | B[12] >> 2;
    if ((B[13] & 0xF8) != 0xF8) Fail(13, "reserved bits of the stuffing length");
    P.StuffingLength = B[13] & 0x07;
    std::size_t o = 14;
    for (int i = 0; i < P.StuffingLength; ++i, ++o)
      if (B[o] != 0xFF) Fail(o, "pack stuffing byte is not 0xFF");

    while (o < VobPackSize) {
      // The start code and the length take 6 bytes; this test keeps the reads below inside the
      // pack.
      if (VobPackSize - o < 6) return Fail(o, std::to_string(VobPackSize - o) + " bytes left that hold no packet");
      if (!(B[o] == 0 && B[o + 1] == 0 && B[o + 2] == 1) || B[o + 3] < 0xBB) return Fail(o, "no packet start code");
      const std::size_t length = std::size_t(B[o + 4]) << 8 | B[o + 5];
      // Even a length of 0 moves the end 6 bytes on, so the loop always advances.
      const std::size_t end = o + 6 + length;
      if (end > VobPackSize)
        return Fail(o, "packet of " + std::to_string(6 + length) + " bytes runs past the pack end");
      if (B[o + 3] == 0xBB) {
        if (P.SystemHeader || !P.Packets.empty()) Fail(o, "system header not right after the pack header");
        ReadSystemHeader(o, end);
      } else {
        ReadPes(o, end);
      }
      // The next packet is found from the declared length alone, so a fault inside one packet
      // doesn't hide the faults of those after it.
      o = end;
    }
    CheckNavPack();
  }

private:
  void Fail(std::size_t Offset, const std::string& What) {
    if (E.size() < MaxErrors)
      E.push_back("sector " + std::to_string(P.Sector) + ", byte " + std::to_string(Offset) + ": " + What);
  }

  void ReadSystemHeader(std::size_t o, std::size_t end) {
    TVobSystemHeader h;
    if (end - o < 12) return Fail(o, "system header shorter than its fixed fields");
    if (!(B[o + 6] & 0x80) || !(B[o + 8] & 0x01) || !(B[o + 10] & 0x20)) Fail(o + 6, "system header marker bits");
    // 22 bits between two marker bits: 80 C4 E1 gives 196 * 128 + 112 = 25200.
    h.RateBound = std::uint32_t(B[o + 6] & 0x7F) << 15 | std::uint32_t(B[o + 7]) << 7 | B[o + 8] >> 1;
    h.AudioBound = B[o + 9] >> 2;
    h.Fixed = B[o + 9] & 0x02;
    h.CSPS = B[o + 9] & 0x01;
    h.AudioLock = B[o + 10] & 0x80;
    h.VideoLock = B[o + 10] & 0x40;
    h.VideoBound = B[o + 10] & 0x1F;
    h.PacketRateRestriction = B[o + 11] & 0x80;
    std::size_t q = o + 12;
    while (q < end) {
      if (end - q < 3 || !(B[q] & 0x80)) return Fail(q, "broken stream bound entry in the system header");
      if ((B[q + 1] & 0xC0) != 0xC0) Fail(q + 1, "stream bound marker bits");
      // One scale bit and a 13-bit size: B9 E0 E8 is stream B9 with scale 1 and size 232, so
      // 237568 bytes.
      h.Bounds.push_back({B[q], (B[q + 1] >> 5) & 1, (B[q + 1] & 0x1F) << 8 | B[q + 2]});
      q += 3;
    }
    // Stored only when every entry could be read; after an early return the pack counts as having
    // no system header.
    P.SystemHeader = h;
  }

  // A 5-byte time stamp with the given 4-bit prefix at q.
  std::optional<std::int64_t> TimeStamp(std::size_t q, int Prefix, const char* Name) {
    // A wrong prefix or marker is reported, but the value is still returned and used by the timing
    // check.
    if ((B[q] >> 4) != Prefix) Fail(q, std::string(Name) + " prefix " + std::to_string(B[q] >> 4));
    if (!(B[q] & 1) || !(B[q + 2] & 1) || !(B[q + 4] & 1)) Fail(q, std::string(Name) + " marker bits");
    // 33 bits in groups of 3, 8, 7, 8 and 7: the bytes 21 00 05 BF 21 give 65536 + 24448 + 16 =
    // 90000, one second.
    return std::int64_t(B[q] >> 1 & 0x07) << 30 | std::int64_t(B[q + 1]) << 22 | std::int64_t(B[q + 2] >> 1) << 15 |
           std::int64_t(B[q + 3]) << 7 | B[q + 4] >> 1;
  }

  // The packet joins P.Packets only at the end, so one whose header can't be followed is reported
  // but stays invisible to Find and the later checks. Read has already made sure that end lies
  // within the pack.
  void ReadPes(std::size_t o, std::size_t end) {
    TVobPes pes;
    pes.Offset = o;
    pes.StreamId = B[o + 3];
    pes.PacketLength = static_cast<std::uint16_t>(end - o - 6);
    std::size_t payload = o + 6;
    const std::uint8_t id = pes.StreamId;
    // Program stream map, padding, private stream 2 and the like carry no header.
    const bool headerless =
        id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 || id == 0xF8 || id == 0xFF;
    if (!headerless) {
      if (end - o < 9) return Fail(o, "PES packet shorter than its header");
      pes.HasHeader = true;
      const std::uint8_t f1 = B[o + 6], f2 = B[o + 7];
      if ((f1 & 0xC0) != 0x80) Fail(o + 6, "PES header is not MPEG-2 ('10' marker bits)");
      pes.OriginalOrCopy = f1 & 0x01;
      pes.HeaderDataLength = B[o + 8];
      const std::size_t headerEnd = o + 9 + std::size_t(pes.HeaderDataLength);
      if (headerEnd > end) return Fail(o + 8, "PES header data length runs past the packet");
      std::size_t q = o + 9;
      // Each optional field must fit before headerEnd.
      auto take = [&](std::size_t n, const char* what) {
        // q moves only after a successful take, so it never passes headerEnd and this unsigned
        // difference can't wrap.
        if (headerEnd - q < n) {
          Fail(q, std::string(what) + " does not fit the PES header data length");
          return false;
        }
        return true;
      };
      const int ptsDts = f2 >> 6;
      bool ok = true;
      if (ptsDts == 1) Fail(o + 7, "PTS_DTS_flags 1 is forbidden");
      if (ptsDts >= 2 && (ok = take(5, "PTS"))) {
        // The prefix tells whether a DTS follows: 2 for a PTS alone, 3 for a PTS with a DTS, whose
        // own prefix is 1.
        pes.Pts = TimeStamp(q, ptsDts == 3 ? 3 : 2, "PTS");
        q += 5;
      }
      if (ok && ptsDts == 3 && (ok = take(5, "DTS"))) {
        pes.Dts = TimeStamp(q, 1, "DTS");
        q += 5;
      }
      // ESCR, ES rate, DSM trick mode, additional copy info, CRC.
      const std::pair<std::uint8_t, std::size_t> skipped[] = {{0x20, 6}, {0x10, 3}, {0x08, 1}, {0x04, 1}, {0x02, 2}};
      // The fields lie one after another in this order, so each present one must be stepped over
      // to find the next.
      for (const auto& [flag, size] : skipped)
        if (ok && (f2 & flag) && (ok = take(size, "optional PES field"))) q += size;
      if (ok && (f2 & 0x01) && (ok = take(1, "PES extension"))) {
        const std::uint8_t ext = B[q++];
        if (ok && (ext & 0x80) && (ok = take(16, "PES private data"))) q += 16;
        if (ok && (ext & 0x40) && (ok = take(1, "pack header field"))) {
          // The field carries its own length, so its size byte and its content are checked
          // separately.
          const std::size_t n = B[q++];
          if ((ok = take(n, "pack header field"))) q += n;
        }
        if (ok && (ext & 0x20) && (ok = take(2, "packet sequence counter"))) q += 2;
        if (ok && (ext & 0x10) && (ok = take(2, "P-STD buffer"))) {
          if ((B[q] & 0xC0) != 0x40) Fail(q, "P-STD buffer marker bits");
          // For example, 60 3A gives scale 1 and size 58, a buffer of 59392 bytes.
          pes.PSTDScale = B[q] >> 5 & 1;
          pes.PSTDSize = (B[q] & 0x1F) << 8 | B[q + 1];
          q += 2;
        }
        if (ok && (ext & 0x01) && (ok = take(1, "PES extension 2"))) {
          const std::size_t n = B[q++] & 0x7F;
          if ((ok = take(n, "PES extension 2"))) q += n;
        }
      }
      // The field that didn't fit has already been reported by take.
      if (!ok) return;
      // Whatever the flagged fields leave over must be stuffing: a header data length of 8 with
      // only a PTS leaves 3 bytes.
      for (; q < headerEnd; ++q, ++pes.StuffingBytes)
        if (B[q] != 0xFF) return Fail(q, "PES header stuffing byte is not 0xFF");
      payload = headerEnd;
    }
    if ((id == 0xBD || id == 0xBF) && payload < end) {
      const std::uint8_t sub = B[payload];
      pes.SubStreamId = sub;
      if (id == 0xBD) {
        const bool audio = (sub >= 0x80 && sub <= 0x8F) || (sub >= 0xA0 && sub <= 0xA7);
        // Audio has the sub-stream number, a frame count and a two-byte pointer; LPCM adds 3 more
        // bytes. Other sub-streams, such as subtitles, have the number alone.
        const std::size_t subHeader = !audio ? 1 : sub >= 0xA0 ? 7 : 4;
        if (end - payload < subHeader) return Fail(payload, "private stream 1 sub-stream header cut short");
        if (audio) {
          pes.FrameCount = B[payload + 1];
          pes.FirstAccessUnit = B[payload + 2] << 8 | B[payload + 3];
        }
        payload += subHeader;
      } else {
        payload += 1;
      }
    }
    pes.PayloadOffset = payload;
    pes.PayloadSize = end - payload;
    P.Packets.push_back(pes);
  }

  // Runs after all packets are read, so the pointers from Find stay valid. A pack with neither
  // packet is an ordinary one; a single one of the two is a fault.
  void CheckNavPack() {
    const TVobPes* pci = P.Find(0xBF, 0x00);
    const TVobPes* dsi = P.Find(0xBF, 0x01);
    if (!pci && !dsi) return;
    if (!P.SystemHeader || !pci || !dsi || pci->Offset != PciOffset || pci->PacketLength != PciLength ||
        dsi->Offset != DsiOffset || dsi->PacketLength != DsiLength)
      return Fail(PciOffset, "private stream 2 packets not laid out as a navigation pack");
    // Set before parsing, so a pack the parser complains about still takes part in the address and
    // timing checks.
    P.IsNavPack = true;
    const std::string complaints = ReadNavPack(B, P.Pci, P.Dsi);
    if (!complaints.empty()) Fail(PciOffset, "navigation pack parser says: " + complaints);
  }

  std::span<const std::uint8_t, VobPackSize> B;
  TVobPack& P;
  std::vector<std::string>& E;
};

void WalkPack(std::span<const std::uint8_t, VobPackSize> Bytes, TVobWalk& Walk, const TVobPackHandler& OnPack) {
  TVobPack pack;
  // The number of packs walked so far is this pack's index.
  pack.Sector = static_cast<std::int64_t>(Walk.Packs.size());
  TPackReader(Bytes, pack, Walk.Errors).Read();
  // The handler also gets packs with faults, and must not keep the reference, as the pack is moved
  // away next.
  if (OnPack) OnPack(pack, Bytes);
  Walk.Packs.push_back(std::move(pack));
}

void LeftOver(TVobWalk& Walk, std::size_t Bytes) {
  if (Bytes != 0)
    Walk.Errors.push_back("sector " + std::to_string(Walk.Packs.size()) + ": " + std::to_string(Bytes) +
                          " bytes at the end do not make a pack");
}

}  // namespace

// Without a sub-stream any packet of the stream matches; with one, a packet that has no sub-stream
// number doesn't. The pointer is valid only while Packets is unchanged.
const TVobPes* TVobPack::Find(std::uint8_t StreamId, std::optional<std::uint8_t> SubStreamId) const {
  for (const TVobPes& p : Packets)
    if (p.StreamId == StreamId && (!SubStreamId || p.SubStreamId == SubStreamId)) return &p;
  return nullptr;
}

// The indexes ascend, which CheckVobuAddresses relies on to measure from one navigation pack to
// its neighbours.
std::vector<std::size_t> TVobWalk::NavPacks() const {
  std::vector<std::size_t> result;
  for (std::size_t i = 0; i < Packs.size(); ++i)
    if (Packs[i].IsNavPack) result.push_back(i);
  return result;
}

std::vector<std::string> CheckVobuAddresses(const TVobWalk& Walk, std::uint32_t FirstSector) {
  std::vector<std::string> errors;
  const std::vector<std::size_t> navs = Walk.NavPacks();
  auto check = [&](bool ok, std::size_t nav, const char* field, std::uint64_t found, std::uint64_t expected) {
    if (!ok)
      errors.push_back("sector " + std::to_string(nav) + ": " + field + " " + std::to_string(found) + ", expected " +
                       std::to_string(expected));
  };
  // Serves both as the end mark and as the mask that strips the top two bits from a distance.
  constexpr std::uint32_t EndOfCell = 0x3FFFFFFF;
  for (std::size_t k = 0; k < navs.size(); ++k) {
    const std::size_t n = navs[k];
    const TVobPack& p = Walk.Packs[n];
    const dsi_gi_t& gi = p.Dsi.dsi_gi;
    const std::uint64_t lbn = FirstSector + n;
    check(p.Pci.pci_gi.nv_pck_lbn == lbn, n, "PCI nv_pck_lbn", p.Pci.pci_gi.nv_pck_lbn, lbn);
    check(gi.nv_pck_lbn == lbn, n, "DSI nv_pck_lbn", gi.nv_pck_lbn, lbn);
    // The DSI field has 32 bits and the SCR base 33, so only the low 32 are compared.
    const std::uint32_t scr = static_cast<std::uint32_t>(p.ScrBase);
    check(gi.nv_pck_scr == scr, n, "nv_pck_scr", gi.nv_pck_scr, scr);
    // The last VOBU runs to the end of the walk. With navigation packs at 0 and 200, the first
    // VOBU must have a vobu_ea of 199.
    const std::size_t end = k + 1 < navs.size() ? navs[k + 1] : Walk.Packs.size();
    check(gi.vobu_ea == end - n - 1, n, "vobu_ea", gi.vobu_ea, end - n - 1);
    for (const std::uint32_t ref : {gi.vobu_1stref_ea, gi.vobu_2ndref_ea, gi.vobu_3rdref_ea})
      check(ref <= gi.vobu_ea, n, "reference end address beyond vobu_ea", ref, gi.vobu_ea);
    const std::uint32_t next = p.Dsi.vobu_sri.next_vobu, prev = p.Dsi.vobu_sri.prev_vobu;
    if (next != EndOfCell) {
      const bool there = k + 1 < navs.size();
      // A distance given where the walk has no further navigation pack is a fault, reported with
      // an expected value of 0.
      check(there && (next & EndOfCell) == end - n, n, "next_vobu distance", next & EndOfCell, there ? end - n : 0);
    }
    if (prev != EndOfCell) {
      const bool there = k > 0;
      check(there && (prev & EndOfCell) == n - (there ? navs[k - 1] : n), n, "prev_vobu distance", prev & EndOfCell,
            there ? n - navs[k - 1] : 0);
    }
  }
  return errors;
}

TVobTiming CheckVobTiming(const TVobWalk& Walk) {
  TVobTiming t;
  for (const TVobPack& p : Walk.Packs) {
    // Converted to double before subtracting, so an end time below the start gives a negative
    // length rather than a huge unsigned one.
    if (p.IsNavPack)
      t.LongestVobu = std::max(t.LongestVobu, (static_cast<double>(p.Pci.pci_gi.vobu_e_ptm) -
                                               static_cast<double>(p.Pci.pci_gi.vobu_s_ptm)) / 90000.0);
    for (const TVobPes& pes : p.Packets) {
      const std::optional<std::int64_t> stamp = pes.Dts ? pes.Dts : pes.Pts;
      if (!stamp) continue;
      // Both sides are in 27 MHz ticks: SCR base 90000 and PTS 99000 give (27,000,000 -
      // 29,700,000) / 27,000,000 = -0.1 s, which is early enough.
      const double late = (p.Scr27MHz() - static_cast<double>(*stamp) * 300) / 27'000'000.0;
      t.LargestLateness = std::max(t.LargestLateness, late);
      if (late >= 0 && t.Errors.size() < MaxErrors) {
        char id[8];
        std::snprintf(id, sizeof id, "%02X", pes.SubStreamId.value_or(pes.StreamId));
        t.Errors.push_back("sector " + std::to_string(p.Sector) + ": stream " + id + ": " +
                           (pes.Dts ? "DTS " : "PTS ") + std::to_string(*stamp) + " at or before SCR " +
                           std::to_string(p.ScrBase) + " (" + std::to_string(late) + " s late)");
      }
    }
  }
  return t;
}

std::string TVobWalk::Report() const {
  std::string text;
  for (const std::string& e : Errors) text += e + "\n";
  return text;
}

std::string ReadNavPack(std::span<const std::uint8_t, VobPackSize> Pack, pci_t& Pci, dsi_t& Dsi) {
  // The parser takes mutable pointers but only reads.
  std::array<std::uint8_t, VobPackSize> copy{};
  std::copy(Pack.begin(), Pack.end(), copy.begin());
  std::string text = CaptureOutput([&] {
    // The 7 bytes skipped are the 6-byte packet header and the sub-stream number; the parser
    // expects the data after them.
    navRead_PCI(&Pci, copy.data() + PciOffset + 7);
    navRead_DSI(&Dsi, copy.data() + DsiOffset + 7);
  });
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

TVobWalk WalkVob(std::span<const std::uint8_t> Data, const TVobPackHandler& OnPack) {
  TVobWalk walk;
  std::size_t o = 0;
  // o never exceeds the data size, so the unsigned subtraction can't wrap.
  for (; Data.size() - o >= VobPackSize && walk.Errors.size() < MaxErrors; o += VobPackSize)
    WalkPack(Data.subspan(o).first<VobPackSize>(), walk, OnPack);
  // Skipped when the error limit ended the loop, since the rest may then be whole packs that were
  // not read.
  if (walk.Errors.size() < MaxErrors) LeftOver(walk, Data.size() - o);
  return walk;
}

TVobWalk WalkVobFile(const std::filesystem::path& Path, const TVobPackHandler& OnPack) {
  TVobWalk walk;
  std::ifstream f(Path, std::ios::binary);
  if (!f) {
    walk.Errors.push_back("cannot open " + Path.string());
    return walk;
  }
  std::array<std::uint8_t, VobPackSize> pack{};
  while (walk.Errors.size() < MaxErrors) {
    f.read(reinterpret_cast<char*>(pack.data()), VobPackSize);
    const auto got = static_cast<std::size_t>(f.gcount());
    // A short read ends the file: 5000 bytes make two packs and leave 904 to report, while 0 bytes
    // left is a proper end.
    if (got < VobPackSize) {
      LeftOver(walk, got);
      if (f.bad()) walk.Errors.push_back("read error in " + Path.string());
      break;
    }
    WalkPack(pack, walk, OnPack);
  }
  return walk;
}

}  // namespace testsupport
