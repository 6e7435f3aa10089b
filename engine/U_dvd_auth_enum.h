#pragma once
// The conversion engine's enumerations that settings and project files store by
// name, in declaration order.

enum e_video_standard { vs_automatic, vs_forcepal, vs_forcentsc };
enum e_tv_screen { tvs_automatic, tvs_forcefull, tvs_forcewide };
enum e_resize { r_automatic, r_letterbox, r_panscan };
enum e_audio_format { af_automatic, af_ac3, af_mpeg1, af_pcm };
