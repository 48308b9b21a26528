/* A library in the shape of a group plug-in that lacks the entry point. */
__attribute__((visibility("default"))) int group_plugin_bare_marker(void) { return 7; }
