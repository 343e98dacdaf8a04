#pragma once

#include <cairo.h>

#include <memory>
#include <string>

namespace hr {

// The cairo calls the balance chart makes; each becomes a member of CairoLibrary named without the prefix.
// clang-format off
#define HR_CAIRO_CALLS(X)                                                                                    \
    X(arc) X(clip) X(close_path) X(create) X(debug_reset_static_data) X(destroy) X(fill)                     \
    X(image_surface_create) X(line_to) X(move_to) X(new_sub_path) X(paint) X(rectangle) X(restore)          \
    X(rotate) X(save) X(select_font_face) X(set_dash) X(set_font_size) X(set_line_cap) X(set_line_join)      \
    X(set_line_width) X(set_source_rgba) X(show_text) X(status) X(status_to_string) X(stroke)                \
    X(surface_destroy) X(surface_flush) X(surface_write_to_png_stream) X(text_extents) X(translate)
// clang-format on

/// Cairo, loaded when the report first draws rather than linked into the program. Linked, its pixman would
/// add a thread-local block to every run of the game, and with the GL driver that shot loads, LeakSanitizer's
/// walk of the thread-local blocks at exit then crashes in sanitizer builds. Nothing else runs it.
class CairoLibrary {
public:
    CairoLibrary() = default;
    CairoLibrary(const CairoLibrary&) = delete;
    CairoLibrary& operator=(const CairoLibrary&) = delete;

    /// Loads cairo and looks up every call; false with `error` when it is not installed or lacks one.
    bool open(std::string& error);
    /// Gives back what cairo and fontconfig keep for the whole process (font caches, the configuration), so
    /// that a leak checker sees only leaks of ours. Only while no cairo object is alive.
    void releaseCaches() const;

#define HR_CAIRO_MEMBER(name) decltype(&::cairo_##name) name = nullptr;
    HR_CAIRO_CALLS(HR_CAIRO_MEMBER)
#undef HR_CAIRO_MEMBER

private:
    struct Closer {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, Closer> cairo;
    std::unique_ptr<void, Closer> fontconfig;
    void (*fontconfigFini)() = nullptr;
};

} // namespace hr
