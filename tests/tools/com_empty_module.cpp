// A loadable module without any of the plug-in entry points.
extern "C" int velmora_empty_module_marker() { return 1; }
