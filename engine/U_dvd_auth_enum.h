#pragma once
// The conversion engine's enumerations that settings and project files store by
// name, in declaration order. They are known to Qt's meta-object system so that
// the stored identifiers are the enumerators' names.

#include <QObject>

namespace dvd_auth {
Q_NAMESPACE

enum e_video_standard { vs_automatic, vs_forcepal, vs_forcentsc };
Q_ENUM_NS(e_video_standard)
enum e_tv_screen { tvs_automatic, tvs_forcefull, tvs_forcewide };
Q_ENUM_NS(e_tv_screen)
enum e_resize { r_automatic, r_letterbox, r_panscan };
Q_ENUM_NS(e_resize)
enum e_audio_format { af_automatic, af_ac3, af_mpeg1, af_pcm };
Q_ENUM_NS(e_audio_format)
// The conversion priority the user picks; the ordinal is the engine's priority
// index (ThreadPriority.h).
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };
Q_ENUM_NS(TThreadPriority)
}  // namespace dvd_auth

using dvd_auth::e_video_standard;
using dvd_auth::e_tv_screen;
using dvd_auth::e_resize;
using dvd_auth::e_audio_format;
using dvd_auth::TThreadPriority;
using enum dvd_auth::e_video_standard;
using enum dvd_auth::e_tv_screen;
using enum dvd_auth::e_resize;
using enum dvd_auth::e_audio_format;
using enum dvd_auth::TThreadPriority;
