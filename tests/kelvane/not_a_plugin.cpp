// A shared library without init_plugin.
extern "C" __attribute__((visibility("default"))) int not_a_plugin() { return 0; }
