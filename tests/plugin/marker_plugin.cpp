// A plug-in module for the tests. When it is loaded, its static initialiser appends the path it was
// loaded from to the environment variable TQ_TEST_PLUGIN_LOADED (one path per line), so a test can
// tell which files of a plug-in folder were loaded, and how often.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace {

int anchor = 0;  // an address inside this module, to ask the loader for the module's path

struct LoadMarker {
    LoadMarker() {
        Dl_info info{};
        const std::string path = dladdr(&anchor, &info) && info.dli_fname ? info.dli_fname : "?";
        const char* before = std::getenv("TQ_TEST_PLUGIN_LOADED");
        const std::string list = before && *before ? std::string(before) + "\n" + path : path;
        setenv("TQ_TEST_PLUGIN_LOADED", list.c_str(), 1);
    }
};

const LoadMarker marker;

}  // namespace
