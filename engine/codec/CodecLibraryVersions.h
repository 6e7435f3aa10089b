#pragma once
// Makes the codec libraries' versions known to the version information, under
// the file names the program is linked against ("libavcodec.so.59"), with the
// version each library reports of itself at run time, so that the About box
// shows the libraries really loaded.

// Registers libavutil, libavcodec, libavformat, libswscale and libswresample;
// calling it again only refreshes the entries.
void RegisterCodecLibraryVersions();
