/*
 * Binds cairo at run time: open() fills one function pointer for each name in HR_CAIRO_CALLS, and
 * drawing code may call through them only after it returned true.
 */
#include "app/CairoLibrary.hpp"

#include <dlfcn.h>

namespace hr {

namespace {

std::string lastError() {
    // dlerror() clears its message as it hands it out, so it is read once; null means no error was
    // recorded.
    const char* text = dlerror();
    return text ? text : "unknown reason";
}

} // namespace

void CairoLibrary::Closer::operator()(void* handle) const {
    dlclose(handle);
}

bool CairoLibrary::open(std::string& error) {
    // Never unloaded: cairo keeps process-wide state (fonts, its mutexes) that must outlive every surface.
    constexpr int kMode = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
    cairo.reset(dlopen("libcairo.so.2", kMode));
    if (!cairo) {
        error = "cannot load cairo (libcairo.so.2; Debian package libcairo2): " + lastError();
        return false;
    }
// The first missing name ends open() and leaves the pointers after it unset.
#define HR_CAIRO_LOOKUP(name)                                                                                \
    name = reinterpret_cast<decltype(name)>(dlsym(cairo.get(), "cairo_" #name));                             \
    if (!name) {                                                                                             \
        error = "cairo has no cairo_" #name;                                                                 \
        return false;                                                                                        \
    }
    HR_CAIRO_CALLS(HR_CAIRO_LOOKUP)
#undef HR_CAIRO_LOOKUP
    // Cairo's own dependency, so already loaded; only asked for its clean-up call.
    fontconfig.reset(dlopen("libfontconfig.so.1", kMode));
    // Fontconfig is optional: without it, or without FcFini, releaseCaches() skips that step.
    if (fontconfig) fontconfigFini = reinterpret_cast<void (*)()>(dlsym(fontconfig.get(), "FcFini"));
    return true;
}

void CairoLibrary::releaseCaches() const {
    // Cairo goes first, as its font caches hold fontconfig objects that must be released before
    // FcFini.
    if (debug_reset_static_data) debug_reset_static_data();
    if (fontconfigFini) fontconfigFini();
}

} // namespace hr
