// velmora-build-dvd: makes a DVD-Video folder from video files the way the
// application's Build does, for the end-to-end tests and the benchmark.
//
//   velmora-build-dvd --out FOLDER [--pal|--ntsc] [--wide|--full]
//                     [--chapters-every SECONDS] [--audio-languages CODE,...] [--engine-log]
//                     [--menu [--menu-title TEXT] [--menu-background FILE] [--buttons-per-page N]]
//                     [--no-auto-play] [--no-sequential] [--no-loop]
//                     SOURCE [--subtitle FILE [--subtitle-language CODE] [--subtitle-code-page N]]...
//
// --engine-log logs the codec library's own messages as "ENGINE: ...".
// --menu gives the disc a menu of one button per source, captioned with the
// source's base name; without --menu there is none. The playback options are
// on unless switched off.
// --subtitle attaches a SubRip (".srt") or VobSub (".idx"/".sub") file to the
// SOURCE named before it; the language (of its first stream) and the code page
// of SubRip text apply to the subtitle file named before them. A subtitle file
// holding no usable subtitle is refused before anything is converted.
//
// FOLDER gets VIDEO_TS (one title set per source) and an empty AUDIO_TS. The languages are given to the audio streams of every source in
// order, as a project gives them. The engine writes the VOBs and the
// navigation files itself; the exit status is 0 only when it reports success.

#include "AvConverter.h"
#include "source/Av_titleset.h"
#include "authoring/IfoNavigationWriter.h"
#include "transcode/TitleSetTranscoder.h"
#include "codec/PlatformDecoders.h"
#include "mux/U_DVDMux_50.h"
#include "menu/DVD_Menu_collection.h"
#include "menu/MenuVobEncoder.h"

#include "SttFile.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TSubtitleOption {
  QString File;
  QString Language;
  int CodePage = 0;
  bool HasLanguage = false;
};

struct TOptions {
  QString Out;
  e_video_standard Standard = vs_automatic;
  e_tv_screen Screen = tvs_automatic;
  int ChapterSeconds = 0;
  QStringList AudioLanguages;
  bool EngineLog = false;
  bool Menu = false;
  QString MenuTitle;
  QString MenuBackground;
  int ButtonsPerPage = 4;
  bool AutoPlay = true;
  bool Sequential = true;
  bool Loop = true;
  QStringList Sources;
  // By source, in the order given.
  std::vector<std::vector<TSubtitleOption>> Subtitles;
};

void Usage() {
  std::fprintf(stderr,
               "usage: velmora-build-dvd --out FOLDER [--pal|--ntsc] [--wide|--full] [--chapters-every SECONDS] "
               "[--audio-languages CODE,...] [--engine-log] [--menu [--menu-title TEXT] [--menu-background FILE] "
               "[--buttons-per-page N]] [--no-auto-play] [--no-sequential] [--no-loop] "
               "SOURCE [--subtitle FILE [--subtitle-language CODE] [--subtitle-code-page N]]...\n");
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
    } else if (a == "--engine-log") {
      O.EngineLog = true;
    } else if (a == "--chapters-every") {
      const char* v = value();
      char* end = nullptr;
      const long s = v ? std::strtol(v, &end, 10) : 0;
      if (!v || *end != 0 || s < 1 || s > 24 * 3600) return false;
      O.ChapterSeconds = static_cast<int>(s);
    } else if (a == "--menu") {
      O.Menu = true;
    } else if (a == "--menu-title") {
      const char* v = value();
      if (!v) return false;
      O.MenuTitle = QString::fromLocal8Bit(v);
    } else if (a == "--menu-background") {
      const char* v = value();
      if (!v) return false;
      O.MenuBackground = QString::fromLocal8Bit(v);
    } else if (a == "--buttons-per-page") {
      const char* v = value();
      char* end = nullptr;
      const long n = v ? std::strtol(v, &end, 10) : 0;
      if (!v || *end != 0 || n < 1 || n > 24) return false;
      O.ButtonsPerPage = static_cast<int>(n);
    } else if (a == "--no-auto-play") {
      O.AutoPlay = false;
    } else if (a == "--no-sequential") {
      O.Sequential = false;
    } else if (a == "--no-loop") {
      O.Loop = false;
    } else if (a == "--audio-languages") {
      const char* v = value();
      if (!v) return false;
      O.AudioLanguages = QString::fromLocal8Bit(v).split(QLatin1Char(','));
    } else if (a == "--subtitle") {
      const char* v = value();
      if (!v) return false;
      if (O.Sources.isEmpty()) {
        std::fprintf(stderr, "--subtitle %s comes before any source\n", v);
        return false;
      }
      TSubtitleOption sub;
      sub.File = QString::fromLocal8Bit(v);
      O.Subtitles.back().push_back(sub);
    } else if (a == "--subtitle-language" || a == "--subtitle-code-page") {
      const char* v = value();
      if (!v || O.Subtitles.empty() || O.Subtitles.back().empty()) {
        std::fprintf(stderr, "%s needs a --subtitle FILE before it\n", a.c_str());
        return false;
      }
      TSubtitleOption& sub = O.Subtitles.back().back();
      if (a == "--subtitle-language") {
        sub.Language = QString::fromLocal8Bit(v);
        sub.HasLanguage = true;
      } else {
        char* end = nullptr;
        const long cp = std::strtol(v, &end, 10);
        if (*end != 0 || cp < 0 || cp > 65535) return false;
        sub.CodePage = static_cast<int>(cp);
      }
    } else if (a.starts_with("--")) {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return false;
    } else {
      O.Sources << QString::fromLocal8Bit(argv[i]);
      O.Subtitles.emplace_back();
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
  // Text subtitles and the menu are drawn with the GUI library's fonts and
  // pictures: it needs an application object, but no screen.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::unique_ptr<QGuiApplication> gui;
  if (!QGuiApplication::instance()) gui = std::make_unique<QGuiApplication>(argc, argv);

  // The project's copy of every subtitle file: naming it reads it, so a file
  // without a usable subtitle is refused before anything is converted.
  std::vector<std::vector<std::unique_ptr<TSttFile>>> subtitles(opt.Subtitles.size());
  for (std::size_t i = 0; i < opt.Subtitles.size(); ++i)
    for (const TSubtitleOption& o : opt.Subtitles[i]) {
      auto project = std::make_unique<TSttFile>();
      project->OnLog = [](const void*, TSeverity S, const QString& Fmt, const TFmtArgs& Args) {
        std::fprintf(stderr, "%s: %s\n", SeverityName(S), qPrintable(SafeFormat(Fmt, Args)));
      };
      project->FCodePage = o.CodePage;
      project->SetFileName(QFileInfo(o.File).absoluteFilePath());
      if (project->Kind() == sfkNone) {
        std::fprintf(stderr, "%s holds no usable subtitle\n", qPrintable(o.File));
        return 1;
      }
      if (o.HasLanguage) project->SetLanguage(0, o.Language);
      subtitles[i].push_back(std::move(project));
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
  TIfoNavigationWriter navigation;
  TMenuVobEncoder menu;
  AvConverter engine;
  engine.OnLog = [](const void*, TSeverity S, const QString& Fmt, const TFmtArgs& Args) {
    if (S == EVT_DEBUG) return;
    std::fprintf(stderr, "%s: %s\n", SeverityName(S), qPrintable(SafeFormat(Fmt, Args)));
  };
  engine.SetSeams({&factory, &transcoder, &menu, &navigation});
  engine.IfoParameters.MenuPresent = opt.Menu;
  engine.IfoParameters.AutoPlay = opt.AutoPlay;
  engine.IfoParameters.SequentialPlayback = opt.Sequential;
  engine.IfoParameters.LoopPlayback = opt.Loop;
  engine.MenuCollection().Title = opt.MenuTitle;
  engine.MenuCollection().BackgroundFile = opt.MenuBackground;
  engine.MenuCollection().SetButtonsPerPage(opt.ButtonsPerPage);
  engine.OutputCluster.SetPath(videoTs + QStringLiteral("/"));
  engine.SetVideoStandard(opt.Standard);
  engine.SetTvScreen(opt.Screen);
  engine.SetEngineLog(opt.EngineLog);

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
    for (const auto& project : subtitles[static_cast<std::size_t>(i)]) {
      auto* titleSet = dynamic_cast<Tav_titleset*>(set);
      TSttFile* sub = titleSet ? titleSet->AddSubtitleFile() : nullptr;
      if (!sub) return 1;
      sub->Assign(*project);
    }
  }

  engine.Start();
  engine.WaitFor();
  if (!engine.Succeeded()) {
    std::fprintf(stderr, "the build failed\n");
    return 1;
  }
  return 0;
}
