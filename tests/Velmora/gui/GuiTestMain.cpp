// The window tests that look at pixels start like the other application tests.
#include "../VelmoraTestMain.cpp"
