// The drawn-picture encoder: its settings as tables, and real cells written to a
// VOB in a temporary folder, read back by the VOB walker (with libdvdread's
// navigation-pack parser), ffprobe and ffmpeg.

#include "menu/TFFMpeg_encoder.h"
#include "menu/TStill_Encoder.h"

#include "codec/U_AvUtils_50.h"
#include "mux/U_VobuCollection.h"
#include "SubPicture.h"
#include "U_DVDPalette.h"

#include "SpuDecode.h"
#include "TestSupport.h"
#include "VobWalker.h"

#include <QPainter>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::TVobPack;
using testsupport::TVobWalk;

namespace {

// ---------------------------------------------------------------- helpers

struct TLog {
  std::vector<std::pair<TSeverity, QString>> Lines;
  // The handler refers to this object, so the log has to outlive whatever it is given to. Format
  // and arguments are joined at once, and Lines holds finished text.
  TLogFmtEvent Event() {
    return [this](const void*, TSeverity s, const QString& f, const TFmtArgs& a) {
      Lines.emplace_back(s, SafeFormat(f, a));
    };
  }
  // Any part of a line will do, whatever its severity.
  bool Has(const QString& text) const {
    for (const auto& l : Lines)
      if (l.second.contains(text)) return true;
    return false;
  }
  std::string All() const {
    std::string s;
    for (const auto& l : Lines) s += l.second.toStdString() + "\n";
    return s;
  }
};

// The library's own log while a test runs: warnings and errors only.
class TLibraryLog {
public:
  // The sink holds a pointer to this object, and the destructor takes it out again so that later
  // library messages don't reach a dead one.
  TLibraryLog() {
    SetAvLogSink([this](int Level, const QString& Line) {
      // FFmpeg's levels grow as messages matter less, so anything above AV_LOG_WARNING is mere
      // information.
      if (Level > AV_LOG_WARNING) return;
      // FFmpeg may log from its worker threads, so FLines is touched only under the lock, and
      // Lines returns a copy.
      std::lock_guard lock(FLock);
      FLines << Line;
    });
  }
  ~TLibraryLog() { SetAvLogSink({}); }
  QStringList Lines() {
    std::lock_guard lock(FLock);
    return FLines;
  }

private:
  std::mutex FLock;
  QStringList FLines;
};

// The exit status is dropped. A command that fails has to show in its output, so callers compare
// the text.
std::string Shell(const std::string& cmd) {
  std::string out;
  testsupport::RunCommand(cmd, &out);
  return out;
}

// The output options leave out section headings and key names, so the result is bare values, one
// to a line, such as "720\n576\n".
std::string Probe(const fs::path& file, const std::string& args) {
  return Shell("ffprobe -v error " + args + " -of default=nw=1:nk=1 " + testsupport::ShellQuote(file.string()));
}

// ffmpeg decodes the pictures and the sound of a file; what it says on stderr
// (empty when clean). Sub-pictures are read back by DecodeSpu.
std::string DecodeErrors(const fs::path& file) {
  // Standard error is joined to the output, so an empty string means nothing was reported. The
  // question mark after 0:a lets files without sound through, and -xerror makes ffmpeg stop at the
  // first error.
  return Shell("ffmpeg -nostdin -v error -xerror -i " + testsupport::ShellQuote(file.string()) +
               " -map 0:v -map 0:a? -f null - 2>&1");
}

// A moving pattern: bars that shift with the frame number.
void DrawPattern(int n, TBitmap32& b) {
  // The bars keep their columns and change hue by 16 degrees a frame, while the white square moves
  // 12 pixels right and wraps at the picture's width. In frame 1 the first bar has hue 16 and the
  // square stands at x = 12.
  QPainter p(&b);
  for (int x = 0; x < b.width(); x += 40)
    p.fillRect(x, 0, 20, b.height(), QColor::fromHsv(((x + n * 8) * 2) % 360, 200, 220));
  p.fillRect((n * 12) % b.width(), b.height() / 3, 60, 60, Qt::white);
}

struct TEncoderSetup {
  bool Pal = true;
  int Frames = 25;
  bool Audio = false;
  int AudioCount = 1;
  double Aspect = 4.0 / 3.0;
};

// Gives an encoder ready for EncodeCell that draws the moving pattern. It borrows the palette, the
// collection and the log, so all three must outlive it. Tests that need other pictures replace
// OnPicture afterwards.
std::unique_ptr<TFFMpeg_encoder> MakeEncoder(const TDVDPalette* palette, TVobuCollection* coll, const fs::path& vob,
                                             const TEncoderSetup& s, TLog& log) {
  auto e = std::make_unique<TFFMpeg_encoder>(palette, coll);
  e->OnLog = log.Event();
  e->SetupCodec();
  e->SetSquarePixels(true);
  e->SetVideoBitrate(9000000);
  e->SetPal(s.Pal);
  e->SetAspect(s.Aspect);
  e->SetAudio(s.Audio);
  e->SetAudioStreamCount(s.AudioCount);
  e->SetFrameCount(s.Frames);
  e->OutputCluster().AddFile(QString::fromStdString(vob.string()), TStill_Encoder::MenuVobCapacity);
  e->OnPicture = [](TFFMpeg_encoder*, int n, bool&, std::uint8_t&, std::uint16_t&, TBitmap32& b, int, int) {
    DrawPattern(n, b);
  };
  return e;
}

// The video elementary stream of a walk, in pack order, with the PES time stamps.
struct TVideoEs {
  std::vector<std::uint8_t> Bytes;
  // One entry for each PES packet. The stamp is empty when the packet carries none.
  std::vector<std::pair<std::size_t, std::optional<std::int64_t>>> Pts;  // offset in Bytes, PTS
};

// A file that can't be opened gives an empty vector, so callers check the size or the contents.
std::vector<std::uint8_t> ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The packs give sectors counted from the start of data, so data must be the whole file even when
// the walk holds only some of its packs.
TVideoEs VideoOf(const std::vector<std::uint8_t>& data, const TVobWalk& w) {
  TVideoEs es;
  for (const TVobPack& pk : w.Packs)
    for (const auto& pes : pk.Packets)
      if (pes.StreamId == 0xE0) {
        // Noted before the bytes are added, so the offset is that of the packet's first byte.
        es.Pts.emplace_back(es.Bytes.size(), pes.Pts);
        const std::size_t at = static_cast<std::size_t>(pk.Sector) * 2048 + pes.PayloadOffset;
        es.Bytes.insert(es.Bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                        data.begin() + static_cast<std::ptrdiff_t>(at + pes.PayloadSize));
      }
  return es;
}

// Start codes of an elementary stream: (code, offset).
std::vector<std::pair<std::uint8_t, std::size_t>> StartCodes(const std::vector<std::uint8_t>& es) {
  std::vector<std::pair<std::uint8_t, std::size_t>> codes;
  // Keeps four codes: sequence header B3, group header B8, picture 00 and sequence end B7. Slices
  // and extensions are passed over. Writing i + 3 < size, not size - 3, keeps a stream of fewer
  // than four bytes from wrapping round, and still finds a code in the last four.
  for (std::size_t i = 0; i + 3 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && (es[i + 3] == 0xB3 || es[i + 3] == 0xB8 ||
                                                            es[i + 3] == 0x00 || es[i + 3] == 0xB7))
      codes.emplace_back(es[i + 3], i);
  return codes;
}

// The VOB id of each navigation pack.
std::vector<int> VobIds(const TVobWalk& w) {
  std::vector<int> ids;
  // A navigation pack opens each VOBU, so the list has one entry per VOBU in file order.
  for (std::size_t i : w.NavPacks()) ids.push_back(w.Packs[i].Dsi.dsi_gi.vobu_vob_idn);
  return ids;
}

// ---------------------------------------------------------------- settings

TEST(TFFMpegEncoderSettings, StandardNames) {
  // Case doesn't matter and Standard gives the name back in lower case. Spaces do matter: "pal "
  // is refused like an unknown name.
  TFFMpeg_encoder e(nullptr);
  const struct {
    const char* Name;
    bool Ok;
    int Height;
  } cases[] = {{"PAL", true, 576}, {"ntsc", true, 480}, {"Pal", true, 576}, {"NTSC", true, 480},
               {"secam", false, 0}, {"", false, 0}, {"pal ", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Ok) {
      e.SetStandard(QString::fromLatin1(c.Name));
      EXPECT_EQ(e.Standard(), QString::fromLatin1(c.Name).toLower());
      EXPECT_EQ(e.CodedHeight(), c.Height);
      // Both lengths are about half a second: 12 pictures at 25 a second and 15 at 29.97.
      EXPECT_EQ(e.GopSize(), c.Height == 576 ? 12 : 15);
    } else {
      try {
        e.SetStandard(QString::fromLatin1(c.Name));
        // Reached only when a bad name raises no exception.
        ADD_FAILURE() << "accepted";
      } catch (const EEncoderSettingError& x) {
        EXPECT_EQ(x.Message(), QStringLiteral("Incorrect video standard set"));
      }
    }
  }
  e.SetPal(false);
  EXPECT_EQ(e.FrameRate().num, 30000);
  EXPECT_EQ(e.FrameRate().den, 1001);
  e.SetIntraOnly(true);
  // With intra-only coding the group size is 0, in place of the 15 that NTSC would give.
  EXPECT_EQ(e.GopSize(), 0);
}

TEST(TFFMpegEncoderSettings, DrawnFrameSize) {
  const struct {
    const char* Name;
    bool Pal;
    double Aspect;
    bool Square;
    double Scale;
    int W, H;
  } cases[] = {
      {"4:3 square", true, 4.0 / 3, true, 1.0, 720, 540},   {"16:9 square", true, 16.0 / 9, true, 1.0, 720, 408},
      {"NTSC 4:3", false, 4.0 / 3, true, 1.0, 720, 540},    {"PAL 4:3 coded pixels", true, 4.0 / 3, false, 1.0, 768, 576},
      {"scale 0.5", true, 4.0 / 3, true, 0.5, 360, 272},     {"NTSC 16:9 coded pixels", false, 16.0 / 9, false, 1.0, 856, 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFFMpeg_encoder e(nullptr);
    e.SetPal(c.Pal);
    e.SetAspect(c.Aspect);
    e.SetSquarePixels(c.Square);
    e.SetScale(c.Scale);
    EXPECT_EQ(e.GetFrameWidth(), c.W);
    EXPECT_EQ(e.GetFrameHeight(), c.H);
    // Scale and aspect affect the drawn frame only; the coded width stays at 720.
    EXPECT_EQ(e.CodedWidth(), 720);
  }
}

// The ceiling falls by 384000 for a second audio stream, from 8716000 to 8332000. A request above
// the ceiling is lowered to it, and one below is kept. An audio count of 0 is not taken and leaves
// the default of one stream, so that row equals the first.
TEST(TFFMpegEncoderSettings, VideoBitrate) {
  const struct {
    std::int64_t Asked;
    int AudioCount;
    std::int64_t Rate, Max;
  } cases[] = {{9000000, 1, 8716000, 8716000}, {5000000, 1, 5000000, 8716000},
               {9000000, 2, 8332000, 8332000}, {9000000, 0, 8716000, 8716000}};
  for (const auto& c : cases) {
    TFFMpeg_encoder e(nullptr);
    e.SetAudioStreamCount(c.AudioCount);
    e.SetVideoBitrate(c.Asked);
    EXPECT_EQ(e.VideoBitrate(), c.Rate) << c.Asked << " " << c.AudioCount;
    EXPECT_EQ(e.MaxRate(), c.Max);
    EXPECT_EQ(e.MinRate(), 0);
    EXPECT_EQ(e.BitrateTolerance(), c.Max);
  }
}

// The sample aspect is the display aspect times coded height over coded width. PAL 4:3 gives 4/3 x
// 576/720 = 16/15, and NTSC 16:9 gives 16/9 x 480/720 = 32/27.
TEST(TFFMpegEncoderSettings, SampleAspectAndWideFlag) {
  const struct {
    bool Pal;
    double Aspect;
    int Num, Den;
    bool Wide;
  } cases[] = {{true, 4.0 / 3, 16, 15, false}, {true, 16.0 / 9, 64, 45, true},
               {false, 4.0 / 3, 8, 9, false},  {false, 16.0 / 9, 32, 27, true}};
  for (const auto& c : cases) {
    TVobuCollection coll;
    TFFMpeg_encoder e(nullptr, &coll);
    e.SetPal(c.Pal);
    e.SetAspect(c.Aspect);
    EXPECT_EQ(e.SampleAspect().num, c.Num);
    EXPECT_EQ(e.SampleAspect().den, c.Den);
    // SetAspect also marks the borrowed collection as wide or not, so the two can't disagree.
    EXPECT_EQ(coll.Wide(), c.Wide);
  }
}

TEST(TFFMpegEncoderSettings, CountsLanguagesAndRefusals) {
  TLog log;
  TFFMpeg_encoder e(nullptr);
  e.OnLog = log.Event();
  EXPECT_EQ(e.AudioStreamCount(), 1);
  EXPECT_TRUE(e.Audio());
  // Zero is turned down and the count stays at 1.
  e.SetAudioStreamCount(0);
  EXPECT_EQ(e.AudioStreamCount(), 1);

  EXPECT_FALSE(e.SetFrameCount(0));
  EXPECT_FALSE(e.SetFrameCount(-3));
  EXPECT_TRUE(e.SetFrameCount(50));
  // 50 frames at 25 a second; the standard hasn't been set here, so this also shows the default
  // rate.
  EXPECT_DOUBLE_EQ(e.Duration(), 2.0);
  // A refused count leaves the last good one in place.
  EXPECT_FALSE(e.SetFrameCount(0));
  EXPECT_EQ(e.FrameCount(), 50);

  // 32 streams is the most a DVD can have, so 33 is the first count too many.
  EXPECT_FALSE(e.SetSubpictureStreamCount(33));
  EXPECT_FALSE(e.SetSubpictureStreamCount(-1));
  EXPECT_TRUE(e.SetSubpictureStreamCount(2));
  EXPECT_TRUE(e.SetStreamLanguage(0, QStringLiteral("EN")));
  // One letter is no language code. The call still succeeds, since the stream exists, but the
  // language is stored as empty.
  EXPECT_TRUE(e.SetStreamLanguage(1, QStringLiteral("d")));
  // Two streams were set, so 2 is the first index outside the range.
  EXPECT_FALSE(e.SetStreamLanguage(2, QStringLiteral("fr")));
  EXPECT_FALSE(e.SetStreamLanguage(-1, QStringLiteral("fr")));
  EXPECT_EQ(e.StreamLanguage(0), QStringLiteral("en"));
  EXPECT_EQ(e.StreamLanguage(1), QString());
  EXPECT_GE(log.Lines.size(), 6u);
  EXPECT_TRUE(e.RcOverrides().isEmpty());
}

TEST(TFFMpegEncoderSettings, OwnsOrBorrowsTheCollection) {
  TDVDPalette palette;
  auto e = std::make_unique<TFFMpeg_encoder>(&palette);
  ASSERT_NE(e->VobuCollection(), nullptr);
  EXPECT_EQ(e->VobuCollection()->Palette(), &palette);
  // The caller owns the collection after this call, and the unique_ptr frees it at the end. If the
  // encoder freed it as well, the checks after the reset would read dead memory.
  std::unique_ptr<TVobuCollection> taken(e->TakeVobuCollection());
  e.reset();  // must not free it
  EXPECT_EQ(taken->Palette(), &palette);

  // A collection passed in still belongs to the caller and has to be usable after the encoder has
  // gone.
  TVobuCollection mine(&palette);
  { TFFMpeg_encoder borrowed(nullptr, &mine); }
  EXPECT_EQ(mine.Palette(), &palette);
}

// ---------------------------------------------------------------- encodes

class TFFMpegEncoderCell : public ::testing::Test {
protected:
  // The order of these members counts: Vob is built from Dir, and Collection takes the address of
  // Palette. Members are destroyed in reverse, so the palette outlives the collection.
  TempDir Dir;
  fs::path Vob = Dir / "VIDEO_TS.VOB";
  TDVDPalette Palette;
  TVobuCollection Collection{&Palette};
  TLog Log;
};

TEST_F(TFFMpegEncoderCell, OneFrameStillIsOneStampedIPictureThenTheEndCode) {
  // A null picture gives a black frame, which the brightness check near the end relies on.
  ASSERT_TRUE(TStill_Encoder::AppendStill(QString::fromStdString(Vob.string()), nullptr, Collection, false, true,
                                          Log.Event()))
      << Log.All();
  const auto data = ReadFile(Vob);
  const TVobWalk w = testsupport::WalkVobFile(Vob);
  ASSERT_TRUE(w.Ok()) << w.Report();
  ASSERT_GE(w.Packs.size(), 2u);
  // The file opens with the navigation pack, and the video starts in the pack right behind it.
  EXPECT_TRUE(w.Packs[0].IsNavPack);
  const auto* first = w.Packs[1].Find(0xE0);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->Pts.has_value());
  EXPECT_TRUE(first->Dts.has_value());

  const TVideoEs es = VideoOf(data, w);
  const auto codes = StartCodes(es.Bytes);
  ASSERT_GE(codes.size(), 4u);
  EXPECT_EQ(codes[0].first, 0xB3);
  EXPECT_EQ(codes[1].first, 0xB8);
  // closed_gop is the bit after the 25-bit time code.
  EXPECT_TRUE(es.Bytes[codes[1].second + 7] & 0x40);
  EXPECT_EQ(codes[2].first, 0x00);
  EXPECT_EQ((es.Bytes[codes[2].second + 5] >> 3) & 7, 1);  // an I picture
  int pictures = 0;
  for (const auto& c : codes) pictures += c.first == 0x00;
  EXPECT_EQ(pictures, 1);
  EXPECT_EQ(codes.back().first, 0xB7);
  // The end code takes four bytes and nothing may follow it.
  EXPECT_EQ(codes.back().second + 4, es.Bytes.size());

  EXPECT_EQ(Probe(Vob, "-select_streams v -count_frames -show_entries stream=nb_read_frames"), "1\n");
  EXPECT_EQ(DecodeErrors(Vob), "");
  // Black: the decoded picture's mean luma is at the bottom of the range.
  const std::string mean =
      Shell("ffmpeg -nostdin -v error -i " + testsupport::ShellQuote(Vob.string()) +
          " -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- -f null - 2>/dev/null");
  const auto at = mean.find("YAVG=");
  ASSERT_NE(at, std::string::npos) << mean;
  // Black is 16 in video range, so a mean below 20 leaves room only for small coding errors.
  EXPECT_LT(std::stod(mean.substr(at + 5)), 20.0);
  EXPECT_EQ(Collection.Cells().Count(), 1);
}

TEST_F(TFFMpegEncoderCell, MovingPatternPalAndNtscCells) {
  const struct {
    bool Pal;
    int Frames;
    const char* Rate;
    int Height;
  } cases[] = {{true, 25, "25/1", 576}, {false, 30, "30000/1001", 480}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Rate);
    // Each standard gets its own folder and collection, so that neither the file nor the list of
    // cells carries over from the one before.
    TempDir dir;
    const fs::path vob = dir / "VIDEO_TS.VOB";
    TVobuCollection coll(&Palette);
    // Must exist before the cell is encoded, or warnings from opening the codec would be missed.
    TLibraryLog library;
    TEncoderSetup s;
    s.Pal = c.Pal;
    s.Frames = c.Frames;
    auto e = MakeEncoder(&Palette, &coll, vob, s, Log);
    ASSERT_TRUE(e->EncodeCell(1)) << Log.All();
    // The collection counts in whole frames, so NTSC's 30000/1001 is 30 there, while ffprobe below
    // reports the exact rate.
    EXPECT_EQ(coll.FrameRate(), c.Pal ? 25 : 30);
    const TVobWalk w = testsupport::WalkVobFile(vob);
    ASSERT_TRUE(w.Ok()) << w.Report();
    EXPECT_EQ(Probe(vob, "-select_streams v -count_frames -show_entries stream=nb_read_frames"),
              std::to_string(c.Frames) + "\n");
    EXPECT_EQ(Probe(vob, "-select_streams v -show_entries stream=width,height,r_frame_rate"),
              "720\n" + std::to_string(c.Height) + "\n" + c.Rate + "\n");
    EXPECT_EQ(DecodeErrors(vob), "");
    EXPECT_EQ(library.Lines().join(QLatin1Char('\n')).toStdString(), "");
  }
}

TEST_F(TFFMpegEncoderCell, DisplayAspectReadsBack) {
  // The bound of 1.5 in the check below lies between 4:3, about 1.33, and 16:9, about 1.78.
  for (const double aspect : {4.0 / 3, 16.0 / 9}) {
    TempDir dir;
    const fs::path vob = dir / "VIDEO_TS.VOB";
    TVobuCollection coll(&Palette);
    TEncoderSetup s;
    s.Frames = 2;
    s.Aspect = aspect;
    auto e = MakeEncoder(&Palette, &coll, vob, s, Log);
    ASSERT_TRUE(e->EncodeCell(1)) << Log.All();
    EXPECT_EQ(Probe(vob, "-select_streams v -show_entries stream=display_aspect_ratio"),
              aspect > 1.5 ? "16:9\n" : "4:3\n");
  }
}

TEST_F(TFFMpegEncoderCell, CellIdChangedMidGopTakesEffectAtTheNextIPicture) {
  TEncoderSetup s;
  s.Frames = 36;
  auto e = MakeEncoder(&Palette, &Collection, Vob, s, Log);
  e->OnPicture = [](TFFMpeg_encoder*, int n, bool&, std::uint8_t&, std::uint16_t& cell, TBitmap32& b, int, int) {
    DrawPattern(n, b);
    if (n == 7) cell = 2;
  };
  ASSERT_TRUE(e->EncodeCell(1)) << Log.All();
  const TVobWalk w = testsupport::WalkVobFile(Vob);
  ASSERT_TRUE(w.Ok()) << w.Report();
  // One VOBU per group of 12: the first still has VOB id 1.
  EXPECT_THAT(VobIds(w), ::testing::ElementsAre(1, 2, 2));
  // The change of id also starts a new cell in the collection, although EncodeCell was called only
  // once.
  ASSERT_EQ(Collection.Cells().Count(), 2);
  EXPECT_EQ(Collection.Cells().Items(0).VobId, 1);
  EXPECT_EQ(Collection.Cells().Items(1).VobId, 2);
  EXPECT_EQ(DecodeErrors(Vob), "");
}

// A page of two buttons.
class TFakePage : public IMenuHighlight {
public:
  int ButtonCount() const override { return 2; }
  TMenuHighlightButton Button(int i) const override {
    TMenuHighlightButton b;
    b.HlLeft = 100;
    b.HlRight = 300;
    b.HlTop = 100 + i * 100;
    b.HlBottom = 150 + i * 100;
    // Button 1 gets 2 and button 2 gets 1, so with two buttons up and down both lead to the other
    // one. Left and right stay put.
    b.Up = b.Down = static_cast<std::uint8_t>(2 - i);
    b.Left = b.Right = static_cast<std::uint8_t>(i + 1);
    b.ColourNumber = 1;
    // Byte 5 holds the button's number, so a command found in the file shows which button it came
    // from.
    b.Command = {0x30, 0x02, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(i + 1), 0x00, 0x00};
    return b;
  }
  std::array<std::uint8_t, 24> ButtonColorTable() const override {
    // Only the first four bytes are filled; the rest of the table stays zero.
    std::array<std::uint8_t, 24> t{};
    t[0] = 0x12;
    t[1] = 0x34;
    t[2] = 0xFF;
    t[3] = 0xF0;
    return t;
  }
};

TEST_F(TFFMpegEncoderCell, HighlightSubpictureAndNavPacks) {
  for (std::uint32_t c : {0x000000u, 0xFFFFFFu, 0xFF0000u, 0x0000FFu}) Palette.Add(c);
  const TFakePage page;
  TEncoderSetup s;
  s.Frames = 25;
  auto e = MakeEncoder(&Palette, &Collection, Vob, s, Log);
  ASSERT_TRUE(e->SetSubpictureStreamCount(1));
  e->SetStreamLanguage(0, QStringLiteral("en"));
  // A plain block of pixel value 1, 200 wide and 50 high, matching the bitmap set up below.
  std::vector<std::uint8_t> pixels(200 * 50, 1);
  const std::uint32_t colours[4] = {0xFF000000u, 0x00FFFFFFu, 0x00FF0000u, 0x000000FFu};
  int calls = 0;
  e->OnSubpicture = [&](TFFMpeg_encoder*, int n, std::unique_ptr<TSubPData>& spu, const IMenuHighlight*& p) {
    ++calls;
    // The callback runs for every frame, but only frame 3 hands over a unit; in the others spu and
    // p are left as they came.
    if (n != 3) return;
    TSubPBitmap bm;
    bm.x = 100;
    bm.y = 100;
    bm.width = 200;
    bm.height = 50;
    bm.stride = 200;
    // The bitmap only points to the colours and pixels, so both have to live until Encode has run.
    // They belong to the test body and do.
    bm.palette = colours;
    bm.pixels = pixels.data();
    TSubPEvent ev;
    ev.start = 0;
    ev.end = 0;
    ev.bitmapCount = 1;
    ev.bitmaps = &bm;
    auto unit = std::make_unique<TSPUH>();
    unit->FPalette = &Palette;
    // An ASSERT inside a lambda leaves only the lambda. The cell would then be encoded without a
    // unit, and the search for the sub-picture below would fail too.
    ASSERT_GT(unit->Encode(&ev), 0) << unit->LastError().toStdString();
    spu = std::move(unit);
    // The page is passed as a bare pointer and must live until the cell is finished.
    p = &page;
  };
  ASSERT_TRUE(e->EncodeCell(1)) << Log.All();
  EXPECT_EQ(calls, 25);

  const auto data = ReadFile(Vob);
  const TVobWalk w = testsupport::WalkVobFile(Vob);
  ASSERT_TRUE(w.Ok()) << w.Report();
  const auto navs = w.NavPacks();
  // 25 frames in groups of 12 give more than one VOBU; navs[1] below needs the second.
  ASSERT_GE(navs.size(), 2u);
  // The unit lies in the first VOBU, stamped 4 frames in.
  std::vector<std::uint8_t> unit;
  std::optional<std::int64_t> pts;
  std::size_t found = 0;
  for (std::size_t i = 0; i < w.Packs.size(); ++i)
    for (const auto& pes : w.Packs[i].Packets)
      if (pes.StreamId == 0xBD && pes.SubStreamId == 0x20) {
        // The unit may be spread over several packets. The stamp and position are taken from the
        // first, while the bytes of all of them are joined.
        if (!pts) {
          pts = pes.Pts;
          found = i;
        }
        const std::size_t at = static_cast<std::size_t>(w.Packs[i].Sector) * 2048 + pes.PayloadOffset;
        unit.insert(unit.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                    data.begin() + static_cast<std::ptrdiff_t>(at + pes.PayloadSize));
      }
  ASSERT_TRUE(pts.has_value());
  // Lying before the second navigation pack means lying in the first VOBU.
  EXPECT_LT(found, navs[1]);
  // PTS counts on the VOB's clock, which starts with the first picture one frame in.
  const std::int64_t videoStart = w.Packs[navs[0]].Pci.pci_gi.vobu_s_ptm;
  // At 25 frames a second a frame lasts 90000 / 25 = 3600 ticks. The unit came with frame 3, so it
  // is due 10800 ticks after the first picture.
  EXPECT_EQ(*pts - videoStart, 3 * 3600);
  std::array<std::uint32_t, 16> pal{};
  for (int i = 0; i < 16; ++i) pal[static_cast<std::size_t>(i)] = Palette.GetColor(i);
  const auto decoded = testsupport::DecodeSpu(unit, pal);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.rects.size(), 1u);
  EXPECT_EQ(decoded.rects[0].x, 100);
  EXPECT_EQ(decoded.rects[0].w, 200);
  // ffprobe sees the sub-picture stream.
  EXPECT_THAT(Probe(Vob, "-show_entries stream=codec_name"), ::testing::HasSubstr("dvd_subtitle"));

  // Every navigation pack carries the page.
  for (std::size_t i : navs) {
    const pci_t& pci = w.Packs[i].Pci;
    // A value other than 0 says that the pack holds highlight data. It has to be there in the
    // first pack as well, though the page was handed over only at frame 3.
    EXPECT_NE(pci.hli.hl_gi.hli_ss, 0) << i;
    EXPECT_EQ(pci.hli.hl_gi.btn_ns, 2);
    EXPECT_EQ(pci.hli.btnit[0].x_start, 100);
    EXPECT_EQ(pci.hli.btnit[0].x_end, 300);
    EXPECT_EQ(pci.hli.btnit[1].y_start, 200);
    EXPECT_EQ(pci.hli.btnit[1].y_end, 250);
    // The second button's command ends up in the second slot, so the order of the buttons is kept.
    EXPECT_EQ(pci.hli.btnit[1].cmd.bytes[5], 2);
    EXPECT_EQ(pci.hli.btnit[0].cmd.bytes[0], 0x30);
  }
  EXPECT_EQ(DecodeErrors(Vob), "");
}

TEST_F(TFFMpegEncoderCell, TwoCellsAndAStillFollowOneAnotherInOneFile) {
  TEncoderSetup s;
  // One more than a group of 12, so each moving cell ends in a short group of one picture.
  s.Frames = 13;
  auto e = MakeEncoder(&Palette, &Collection, Vob, s, Log);
  ASSERT_TRUE(e->EncodeCell(1)) << Log.All();
  ASSERT_TRUE(e->EncodeCell(2)) << Log.All();
  // The encoder is let go before the still's own encoder adds to the same file.
  e.reset();
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::darkGreen);
  ASSERT_TRUE(TStill_Encoder::AppendStill(QString::fromStdString(Vob.string()), &picture, Collection, false, true,
                                          Log.Event()))
      << Log.All();

  const auto data = ReadFile(Vob);
  const TVobWalk w = testsupport::WalkVobFile(Vob);
  ASSERT_TRUE(w.Ok()) << w.Report();
  EXPECT_TRUE(testsupport::CheckVobuAddresses(w).empty());
  ASSERT_EQ(Collection.Cells().Count(), 3);
  // The still was given no number here; it continues after the cells already in the collection and
  // becomes 3.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Collection.Cells().Items(i).VobId, i + 1);
  // The cells lie back to back with no sector between them.
  EXPECT_EQ(Collection.Cells().Items(1).FirstSector, Collection.Cells().Items(0).LastSector + 1);
  EXPECT_EQ(Collection.Cells().Items(2).FirstSector, Collection.Cells().Items(1).LastSector + 1);
  // Sectors count from 0, so the last one is the file's length in sectors less one. It also shows
  // that nothing was written behind the last cell.
  EXPECT_EQ(Collection.LastSector(), static_cast<std::int32_t>(data.size() / 2048) - 1);
  const auto ids = VobIds(w);
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids.back(), 3);
  // Each navigation pack names its own sector counted from the start of the file, not from its
  // cell.
  for (std::size_t i : w.NavPacks())
    EXPECT_EQ(w.Packs[i].Dsi.dsi_gi.nv_pck_lbn, static_cast<std::uint32_t>(w.Packs[i].Sector));

  // Each cell's video ends with the end code, after its last picture.
  for (int cell = 0; cell < 3; ++cell) {
    const TCell& c = Collection.Cells().Items(cell);
    TVobWalk part;
    // The chosen packs keep their sector numbers in the whole file, so VideoOf can still be given
    // all of data.
    for (const TVobPack& pk : w.Packs)
      if (pk.Sector >= c.FirstSector && pk.Sector <= c.LastSector) part.Packs.push_back(pk);
    const TVideoEs es = VideoOf(data, part);
    const auto codes = StartCodes(es.Bytes);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back().first, 0xB7) << cell;
    EXPECT_EQ(codes.back().second + 4, es.Bytes.size()) << cell;
    // Exactly one end code: one between two groups would cut the cell's video in two.
    EXPECT_EQ(std::count_if(codes.begin(), codes.end(), [](auto& x) { return x.first == 0xB7; }), 1) << cell;
    // Each cell keeps time from its own start, as menu cells do; a decoder given
    // the whole file sees time go back at every cell, so each is decoded alone.
    const fs::path one = Dir / ("cell" + std::to_string(cell) + ".vob");
    {
      std::ofstream f(one, std::ios::binary);
      // FirstSector and LastSector both belong to the cell, hence the + 1 in the length. Cell
      // sectors are turned into bytes at 2048 each.
      f.write(reinterpret_cast<const char*>(data.data()) + static_cast<std::ptrdiff_t>(c.FirstSector) * 2048,
              static_cast<std::streamsize>(c.LastSector - c.FirstSector + 1) * 2048);
    }
    EXPECT_EQ(DecodeErrors(one), "") << cell;
    EXPECT_EQ(Probe(one, "-select_streams v -count_frames -show_entries stream=nb_read_frames"),
              cell < 2 ? "13\n" : "1\n");
  }
  // 13 + 13 + 1 pictures over the three cells.
  EXPECT_EQ(Probe(Vob, "-select_streams v -count_frames -show_entries stream=nb_read_frames"), "27\n");
}

TEST_F(TFFMpegEncoderCell, DrawPictureStretchesAFourColourPicture) {
  QImage picture(32, 32, QImage::Format_RGB32);
  {
    // The painter ends with this block, before the picture is read.
    QPainter p(&picture);
    p.fillRect(0, 0, 16, 16, QColor(255, 0, 0));
    p.fillRect(16, 0, 16, 16, QColor(0, 255, 0));
    p.fillRect(0, 16, 16, 16, QColor(0, 0, 255));
    p.fillRect(16, 16, 16, 16, QColor(255, 255, 255));
  }
  TBitmap32 drawn = NewBitmap32(720, 540);
  TStill_Encoder::DrawPicture(&picture, drawn);
  // The colours meet at (360, 270). All four points lie far from there, out of reach of any
  // blending at the seams, so exact values can be expected.
  EXPECT_EQ(drawn.pixel(100, 100), 0xFFFF0000u);
  EXPECT_EQ(drawn.pixel(600, 100), 0xFF00FF00u);
  EXPECT_EQ(drawn.pixel(100, 450), 0xFF0000FFu);
  EXPECT_EQ(drawn.pixel(600, 450), 0xFFFFFFFFu);
  TBitmap32 black = NewBitmap32(8, 8);
  QImage empty;
  // A picture without pixels is drawn as opaque black, like a missing one.
  TStill_Encoder::DrawPicture(&empty, black);
  EXPECT_EQ(black.pixel(3, 3), 0xFF000000u);

  ASSERT_TRUE(TStill_Encoder::AppendStill(QString::fromStdString(Vob.string()), &picture, Collection, false, true,
                                          Log.Event()));
  const fs::path raw = Dir / "frame.rgb";
  Shell("ffmpeg -nostdin -v error -i " + testsupport::ShellQuote(Vob.string()) +
      " -frames:v 1 -s 720x576 -f rawvideo -pix_fmt rgb24 " + testsupport::ShellQuote(raw.string()));
  const auto rgb = ReadFile(raw);
  // Three bytes for each pixel of one frame. The lambda below indexes without a check, so a short
  // file has to stop the test here.
  ASSERT_EQ(rgb.size(), 720u * 576 * 3);
  auto at = [&](int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * 720 + x) * 3;
    return std::array<int, 3>{rgb[i], rgb[i + 1], rgb[i + 2]};
  };
  auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
    // A difference of 40 in each channel allows for what the conversion to video colours and the
    // coding lose, and still tells the four colours apart.
    for (int i = 0; i < 3; ++i)
      if (std::abs(got[static_cast<std::size_t>(i)] - want[static_cast<std::size_t>(i)]) > 40) return false;
    return true;
  };
  // These points count in the coded frame of 720 x 576, whose middle is at (360, 288).
  EXPECT_TRUE(near(at(150, 130), {255, 0, 0}));
  EXPECT_TRUE(near(at(570, 130), {0, 255, 0}));
  EXPECT_TRUE(near(at(150, 440), {0, 0, 255}));
  EXPECT_TRUE(near(at(570, 440), {255, 255, 255}));
}

TEST_F(TFFMpegEncoderCell, EventsFireAsTheyShould) {
  TEncoderSetup s;
  s.Frames = 12;
  auto e = MakeEncoder(&Palette, &Collection, Vob, s, Log);
  std::vector<std::array<int, 5>> formats;
  e->OnVideoFormat = [&](const void* sender, int w, int h, int ax, int ay, int rate) {
    EXPECT_EQ(sender, e.get());
    formats.push_back({w, h, ax, ay, rate});
  };
  std::vector<std::int64_t> previews;
  e->OnPreviewFrame = [&](const void*, const TAvPicture* p, std::int64_t n) {
    // This returns from the callback only. The frame is then missing from previews, and the count
    // after encoding fails.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Width, 720);
    EXPECT_EQ(p->Height, 576);
    EXPECT_NE(p->Data[0], nullptr);
    previews.push_back(n);
  };
  std::vector<std::pair<int, QString>> progress;
  e->OnProgressText = [&](TFFMpeg_encoder*, int v, const QString& t) { progress.emplace_back(v, t); };
  ASSERT_TRUE(e->EncodeCell(1)) << Log.All();
  ASSERT_TRUE(e->EncodeCell(2)) << Log.All();
  // The format is announced once for each cell, not once for each encoder.
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0], (std::array<int, 5>{720, 576, 4, 3, 25}));
  ASSERT_EQ(previews.size(), 24u);
  // Frame numbers run from 0 within the first cell. The other 12 entries are those of the second.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(previews[static_cast<std::size_t>(i)], i);
  ASSERT_EQ(progress.size(), 24u);
  EXPECT_EQ(progress[0].first, 0);
  // Progress runs on a scale of 65536, so frame 6 of 12 stands at 32768.
  EXPECT_EQ(progress[6].first, 6 * 65536 / 12);
  EXPECT_EQ(progress[0].second, QStringLiteral("encoding frame 1 / 12"));
  // The first ten frames give the plain count. From the eleventh on, at index 10, the text goes on
  // with the speed and the shares of building time.
  EXPECT_EQ(progress[9].second, QStringLiteral("encoding frame 10 / 12"));
  EXPECT_TRUE(progress[10].second.startsWith(QStringLiteral("encoding frame 11 / 12 - Fps ")))
      << progress[10].second.toStdString();
  EXPECT_TRUE(progress[10].second.contains(QStringLiteral(" - build time video ")));
  EXPECT_TRUE(progress[10].second.contains(QStringLiteral("%, audio ")));
  EXPECT_TRUE(progress[10].second.endsWith(QStringLiteral("%")));
}

TEST_F(TFFMpegEncoderCell, FailuresAreReportedAndHarmNothing) {
  {
    TFFMpeg_encoder e(&Palette, &Collection);
    e.OnLog = Log.Event();
    // Everything but an output file has been set, so the encoder has to refuse before it writes.
    e.SetFrameCount(1);
    EXPECT_FALSE(e.EncodeCell(1));
    EXPECT_TRUE(Log.Has(QStringLiteral("Output file is not set")));
  }
  {
    TLog log;
    const fs::path locked = Dir / "locked";
    fs::create_directories(locked);
    // The folder can be read and entered but not written to, so a new file can't be made in it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    TEncoderSetup s;
    s.Frames = 2;
    auto e = MakeEncoder(&Palette, &Collection, locked / "VIDEO_TS.VOB", s, log);
    const bool ok = e->EncodeCell(1);
    // The rights are given back before any check, so that the temporary folder can be cleared away
    // however the test ends.
    fs::permissions(locked, fs::perms::owner_all);
    // Root ignores the permission bits and would succeed, so nothing is checked in that case.
    if (::geteuid() != 0) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(log.Has(QStringLiteral("Cannot create file"))) << log.All();
    }
  }
  {
    TLog log;
    TEncoderSetup s;
    s.Frames = 3;
    auto e = MakeEncoder(&Palette, &Collection, Vob, s, log);
    e->OnPicture = [](TFFMpeg_encoder*, int n, bool& result, std::uint8_t&, std::uint16_t&, TBitmap32&, int, int) {
      // Frames count from 0 and the message uses the same number, so "Frame 1" is the second of
      // the three.
      if (n == 1) result = false;
    };
    EXPECT_FALSE(e->EncodeCell(1));
    EXPECT_TRUE(log.Has(QStringLiteral("Frame 1 could not be drawn")));
  }
}

// A file-size limit cuts the VOB short as a full disk does. The child says what
// it saw and exits 0 only when the cell failed with a message.
[[noreturn]] void EncodeUnderSizeLimit(const fs::path& vob) {
  // By default this signal ends the process at the limit. Ignored, it makes the write itself fail,
  // which is what the encoder has to cope with.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit lim{};
  // 40000 bytes are 19.5 sectors, so the limit cuts into a sector, well short of a cell of 25
  // frames.
  lim.rlim_cur = lim.rlim_max = 40000;
  setrlimit(RLIMIT_FSIZE, &lim);
  TDVDPalette palette;
  TVobuCollection coll(&palette);
  TLog log;
  TEncoderSetup s;
  s.Frames = 25;
  auto e = MakeEncoder(&palette, &coll, vob, s, log);
  const bool ok = e->EncodeCell(1);
  // Destroying the encoder first puts anything it logs on the way out into the log that is judged
  // below.
  e.reset();
  std::fprintf(stderr, "ok=%d log=%s\n", ok ? 1 : 0, log.All().c_str());
  // Leaves at once, without running the cleanup of the parent's objects that the child also holds.
  // Exit code 0 needs a failed cell and an error as the very last line.
  std::_Exit(!ok && !log.Lines.empty() && log.Lines.back().first == EVT_ERROR ? 0 : 1);
}

TEST_F(TFFMpegEncoderCell, FullDiskFailsTheCell) {
  // Runs in a child process, so the size limit and the ignored signal don't affect the tests that
  // follow. "ok=0" is looked for in the child's stderr.
  EXPECT_EXIT(EncodeUnderSizeLimit(Vob), ::testing::ExitedWithCode(0), "ok=0");
}

// ---------------------------------------------------------------- audio

struct TAudioProbe {
  std::vector<std::int16_t> Samples;  // interleaved stereo
};

TAudioProbe DecodeAudio(const fs::path& vob, const TempDir& dir, int stream = 0) {
  const fs::path raw = dir / "audio.s16";
  Shell("ffmpeg -nostdin -v error -i " + testsupport::ShellQuote(vob.string()) + " -map 0:a:" + std::to_string(stream) +
      " -f s16le -acodec pcm_s16le " + testsupport::ShellQuote(raw.string()));
  const auto bytes = ReadFile(raw);
  TAudioProbe p;
  // Two bytes make one value and two values one stereo sample, so a second of sound gives 96000
  // entries.
  p.Samples.resize(bytes.size() / 2);
  std::memcpy(p.Samples.data(), bytes.data(), p.Samples.size() * 2);
  return p;
}

TEST_F(TFFMpegEncoderCell, AudioOnWithoutSamplesIsSilentMp2) {
  TEncoderSetup s;
  s.Audio = true;
  auto e = MakeEncoder(&Palette, &Collection, Vob, s, Log);
  ASSERT_TRUE(e->EncodeCell(1)) << Log.All();
  // No OnAudioSamples handler is set, yet the stream has to be there in full, at the usual rate
  // and format.
  EXPECT_EQ(Probe(Vob, "-select_streams a -show_entries stream=codec_name,sample_rate,channels,bit_rate"),
            "mp2\n48000\n2\n384000\n");
  const std::string pts = Probe(Vob, "-select_streams a -show_entries packet=pts");
  std::istringstream in(pts);
  std::vector<std::int64_t> times;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) times.push_back(std::stoll(line));
  ASSERT_GE(times.size(), 10u);
  // ffprobe counts the program stream from its own start, the video's first PTS.
  const std::int64_t first = std::stoll(Probe(Vob, "-select_streams v -show_entries packet=pts").substr(0));
  EXPECT_EQ(times[0] - first, 0);
  // An MP2 frame holds 1152 samples, 24 ms at 48 kHz, which is 2160 ticks of the 90 kHz clock.
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 2160) << i;
  // The audio lasts the cell, to within one audio frame.
  const std::int64_t end = times.back() + 2160 - times[0];
  // The picture lasts 25 x 3600 = 90000 ticks. 41 audio frames take 88560 and a 42nd would run
  // past the end, so the sound may stop short by less than one frame but never last longer.
  EXPECT_LE(end, 25 * 3600);
  EXPECT_GT(end, 25 * 3600 - 2160);

  const TAudioProbe a = DecodeAudio(Vob, Dir);
  ASSERT_GT(a.Samples.size(), 40000u);
  int peak = 0;
  // Widened to int first, since the absolute value of -32768 doesn't fit in 16 bits.
  for (std::int16_t v : a.Samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
  // -90 dBFS is 32768 x 10^-4.5, about 1.
  EXPECT_LE(peak, 1);
  EXPECT_EQ(DecodeErrors(Vob), "");

  bool mpegAudio = false;
  for (const TVobPack& pk : testsupport::WalkVobFile(Vob).Packs)
    if (pk.Find(0xC0)) mpegAudio = true;
  EXPECT_TRUE(mpegAudio);
}

TEST_F(TFFMpegEncoderCell, AudioCarriesTheSineItIsGiven) {
  TEncoderSetup s;
  s.Audio = true;
  auto e = MakeEncoder(&Palette, &Collection, Vob, s, Log);
  constexpr double kAmplitude = 16000;
  e->OnAudioSamples = [&](TFFMpeg_encoder*, int stream, std::int64_t pos, std::uint8_t* buf, int bytes) {
    EXPECT_EQ(stream, 0);
    // One MP2 frame: 1152 samples x 2 channels x 2 bytes.
    EXPECT_EQ(bytes, 4608);
    auto* out = reinterpret_cast<std::int16_t*>(buf);
    for (int i = 0; i < bytes / 4; ++i) {
      // The phase comes from the running position, not from i alone, so the wave goes on without a
      // break from one call to the next. At 1000 Hz a full period takes 48 samples.
      const auto v = static_cast<std::int16_t>(std::lround(kAmplitude * std::sin(2 * M_PI * 1000.0 * (pos + i) / 48000)));
      out[2 * i] = out[2 * i + 1] = v;
    }
  };
  ASSERT_TRUE(e->EncodeCell(1)) << Log.All();
  EXPECT_EQ(DecodeErrors(Vob), "");
  const TAudioProbe a = DecodeAudio(Vob, Dir);
  // This also protects the subtraction in the loop below, which would wrap round if there were
  // fewer than 4000 values.
  ASSERT_GT(a.Samples.size(), 40000u);
  // Past the coder's start-up: zero crossings every 24 samples, peak within 1 dB.
  std::vector<int> crossings;
  int peak = 0;
  // Steps of two stay on the left channel. 4000 values, or 2000 samples, are left out at each end,
  // and i + 2 keeps the comparison with the next sample inside the range.
  for (std::size_t i = 4000; i + 2 < a.Samples.size() - 4000; i += 2) {
    peak = std::max(peak, std::abs(static_cast<int>(a.Samples[i])));
    // A change of sign between neighbours is a crossing, and i / 2 turns the index into a sample
    // number. Half a period of 48 samples gives the expected distance of 24.
    if ((a.Samples[i] < 0) != (a.Samples[i + 2] < 0)) crossings.push_back(static_cast<int>(i / 2));
  }
  ASSERT_GT(crossings.size(), 100u);
  for (std::size_t i = 1; i < crossings.size(); ++i) EXPECT_NEAR(crossings[i] - crossings[i - 1], 24, 1) << i;
  // The tolerance of 1 dB lets the peak lie between about 14260 and 17950 for an amplitude of
  // 16000.
  EXPECT_NEAR(20 * std::log10(peak / kAmplitude), 0.0, 1.0);
}

TEST_F(TFFMpegEncoderCell, TwoAudioStreams) {
  TEncoderSetup s;
  s.Audio = true;
  s.AudioCount = 2;
  s.Frames = 10;
  auto e = MakeEncoder(&Palette, &Collection, Vob, s, Log);
  ASSERT_TRUE(e->EncodeCell(1)) << Log.All();
  std::map<int, int> ids;
  for (const TVobPack& pk : testsupport::WalkVobFile(Vob).Packs)
    for (const auto& pes : pk.Packets)
      if ((pes.StreamId & 0xE0) == 0xC0) ++ids[pes.StreamId];
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_TRUE(ids.count(0xC0));
  EXPECT_TRUE(ids.count(0xC1));
  // The collection learns the number of streams from the encoder, so what it reports agrees with
  // what is in the file.
  EXPECT_EQ(Collection.AudioStreamCount(), 2);
  EXPECT_EQ(Probe(Vob, "-select_streams a -show_entries stream=codec_name"), "mp2\nmp2\n");
  EXPECT_EQ(DecodeErrors(Vob), "");
}

}  // namespace
