// velmora-build-dvd: makes a DVD-Video folder from video files the way the
// application's Build does, for the end-to-end tests and the benchmark.
//
//   velmora-build-dvd --out FOLDER [--pal|--ntsc] [--wide|--full]
//                     [--chapters-every SECONDS] [--audio-languages CODE,...] [--engine-log]
//                     [--one-after-another] [--encoder-time] SOURCE...
//
// --engine-log logs the codec library's own messages as "ENGINE: ...".
// --one-after-another runs the transcode's stages one after another on the
// conversion thread instead of side by side (the output is the same).
// --encoder-time prints the MPEG-2 encoder's own time on standard output.
//
// FOLDER gets VIDEO_TS (one title set per source, no menu) and an empty
// AUDIO_TS. The languages are given to the audio streams of every source in
// order, as a project gives them. The engine writes the VOBs and the
// navigation files itself; the exit status is 0 only when it reports success.

#include "AvConverter.h"
#include "source/Av_titleset.h"
#include "authoring/IfoNavigationWriter.h"
#include "transcode/TitleSetTranscoder.h"
#include "codec/PlatformDecoders.h"
#include "mux/U_DVDMux_50.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct TOptions {
  QString Out;
  e_video_standard Standard = vs_automatic;
  e_tv_screen Screen = tvs_automatic;
  int ChapterSeconds = 0;
  QStringList AudioLanguages;
  bool EngineLog = false;
  bool OneAfterAnother = false;
  bool EncoderTime = false;
  QStringList Sources;
};

void Usage() {
  std::fprintf(stderr,
               "usage: velmora-build-dvd --out FOLDER [--pal|--ntsc] [--wide|--full] [--chapters-every SECONDS] "
               "[--audio-languages CODE,...] [--engine-log] [--one-after-another] [--encoder-time] SOURCE...\n");
}

bool Parse(int argc, char** argv, TOptions& O) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--out") {
      const char* v = value();
      if (!v) return false;
      O.Out = QString::fromLocal8Bit(v);
    } else if (a == "--pal") {
      O.Standard = vs_forcepal;
    } else if (a == "--ntsc") {
      O.Standard = vs_forcentsc;
    } else if (a == "--wide") {
      O.Screen = tvs_forcewide;
    } else if (a == "--full") {
      O.Screen = tvs_forcefull;
    } else if (a == "--one-after-another") {
      O.OneAfterAnother = true;
    } else if (a == "--encoder-time") {
      O.EncoderTime = true;
    } else if (a == "--engine-log") {
      O.EngineLog = true;
    } else if (a == "--chapters-every") {
      const char* v = value();
      char* end = nullptr;
      const long s = v ? std::strtol(v, &end, 10) : 0;
      if (!v || *end != 0 || s < 1 || s > 24 * 3600) return false;
      O.ChapterSeconds = static_cast<int>(s);
    } else if (a == "--audio-languages") {
      const char* v = value();
      if (!v) return false;
      O.AudioLanguages = QString::fromLocal8Bit(v).split(QLatin1Char(','));
    } else if (a.starts_with("--")) {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return false;
    } else {
      O.Sources << QString::fromLocal8Bit(argv[i]);
    }
  }
  return !O.Out.isEmpty() && !O.Sources.isEmpty();
}

const char* SeverityName(TSeverity S) {
  switch (S) {
    case EVT_WARNING: return "warning";
    case EVT_ERROR: return "error";
    case EVT_CRITICAL: return "critical";
    default: return "info";
  }
}

// Chapter marks every Seconds through the source; the file holds the mark at
// 0 itself. The engine drops the marks a DVD title cannot hold.
void AddChapterMarks(TAv_input_file& File, int Seconds) {
  const std::int64_t duration = File.GetDuration();  // AV_TIME_BASE units
  for (std::int64_t t = Seconds; t * AV_TIME_BASE < duration; t += Seconds) File.Chapters().Add(t * 90000);
}

}  // namespace

int main(int argc, char** argv) {
  TOptions opt;
  if (!Parse(argc, argv, opt)) {
    Usage();
    return 2;
  }
  const QDir out(opt.Out);
  const QString videoTs = out.filePath(QStringLiteral("VIDEO_TS"));
  if (!QDir().mkpath(videoTs) || !QDir().mkpath(out.filePath(QStringLiteral("AUDIO_TS")))) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(videoTs));
    return 1;
  }

  RegisterDvdMuxFormat();
  RegisterWindowsMediaDecoders();
  TSourceTitleSetFactory factory;
  TTitleSetTranscoder transcoder;
  transcoder.Pipelined = !opt.OneAfterAnother;
  std::int64_t encoderNs = 0;
  TIfoNavigationWriter navigation;
  AvConverter engine;
  engine.OnLog = [](const void*, TSeverity S, const QString& Fmt, const TFmtArgs& Args) {
    if (S == EVT_DEBUG) return;
    std::fprintf(stderr, "%s: %s\n", SeverityName(S), qPrintable(SafeFormat(Fmt, Args)));
  };
  engine.SetSeams({&factory, &transcoder, nullptr, &navigation});
  engine.IfoParameters.MenuPresent = false;
  engine.OutputCluster.SetPath(videoTs + QStringLiteral("/"));
  engine.SetVideoStandard(opt.Standard);
  engine.SetTvScreen(opt.Screen);
  engine.SetEngineLog(opt.EngineLog);
  // The engine starts at the lowest level ("idle"), at which a busy machine
  // gives the conversion next to no time; a Build from here runs as a program
  // started from a shell does.
  engine.SetPriority(kNormalPriority);

  for (int i = 0; i < opt.Sources.size(); ++i) {
    const QString& source = opt.Sources[i];
    ITitleSet* set = engine.AddTitleSet(QFileInfo(source).completeBaseName());
    if (set == nullptr) {
      std::fprintf(stderr, "no title set for %s\n", qPrintable(source));
      return 1;
    }
    TFileCluster files;
    files.FindParts(QFileInfo(source).absoluteFilePath());
    TAv_input_file* file = set->AddFile(files, nullptr, AV_NOPTS_VALUE);
    if (file == nullptr) return 1;
    // The Build keeps the video and every audio track of a source.
    for (int s = 0; s < set->StreamCount(); ++s) {
      TAV_Input_Stream* stream = set->GetStream(s);
      if (stream->Kind() == TMuxStreamKind::Video || stream->Kind() == TMuxStreamKind::Audio) stream->Discard = false;
    }
    for (int j = 0; j < opt.AudioLanguages.size(); ++j)
      if (TAV_Input_Stream* audio = set->GetAudioStream(file, j)) audio->SetLanguage(opt.AudioLanguages[j]);
    if (opt.ChapterSeconds > 0) AddChapterMarks(*file, opt.ChapterSeconds);
  }

  engine.OnTitleStart = [&](const void*, int) { encoderNs += transcoder.EncoderNanoseconds(); };
  engine.Start();
  engine.WaitFor();
  encoderNs += transcoder.EncoderNanoseconds();
  if (opt.EncoderTime) std::printf("mpeg2 encoder: %.3f s\n", static_cast<double>(encoderNs) / 1e9);
  if (!engine.Succeeded()) {
    std::fprintf(stderr, "the build failed\n");
    return 1;
  }
  return 0;
}
