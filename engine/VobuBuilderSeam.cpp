// Where write_header gets the program's VOBU builder. The builder is its own unit;
// until it is part of the program there is none, and a dvd_mux context can only
// be opened with a builder given in its parameters.
#include "U_DVDMux_50.h"

std::unique_ptr<IVobuSink> CreateVobuBuilder(TOutputContext&) { return nullptr; }
