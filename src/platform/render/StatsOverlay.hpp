#pragma once

#include "platform/render/RenderTypes.hpp"
#include "platform/ui/UiRect.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace hr {

class Font;
class Profiler;

/// The window's stats readout: frames per second; frame time (last, average and worst of the last second)
/// split into logic, physics, render submit and GPU wait; draw calls, triangles, live nodes and the heap
/// allocations of the frame. It reads the figures the engine's Profiler kept for the last frame (the
/// window turns the profiler on while the readout shows) and adds a small table to a frame's UI, in a
/// corner no UI element of the frame covers, so it never hides a button or a bar. Keeps every buffer
/// between frames: a shown frame allocates nothing. Main thread.
class StatsOverlay {
public:
    /// One frame's figures, milliseconds.
    struct Sample {
        double frame = 0.0;   ///< real time since the frame before
        double logic = 0.0;   ///< the engine's frame without its physics steps
        double physics = 0.0; ///< the physics steps
        double render = 0.0;  ///< building and submitting the picture (CPU)
        double gpu = 0.0;     ///< waiting on the GPU and the swap
        RenderStats counts;   ///< of the picture last drawn
        std::size_t liveNodes = 0;
        std::uint64_t allocations = 0; ///< heap allocations of the frame's thread
    };
    /// Which column of the table a figure is in.
    enum class Column { Last, Average, Worst };
    /// Slice names read from the profiler (see sampleFrom).
    static constexpr const char* kEngineSlice = "engine";
    static constexpr const char* kPhysicsSlice = "physics";
    static constexpr const char* kRenderSlice = "render";
    static constexpr const char* kGpuSlice = "swap";

    bool shown() const { return visible; }
    void setShown(bool value);
    void toggle() { setShown(!visible); }

    /// The last frame's figures from `profiler` (its "engine", "physics", "render" and "swap" slices),
    /// with the frame's real time and the counts given.
    static Sample sampleFrom(const Profiler& profiler, double frameSeconds, const RenderStats& counts,
                             std::size_t liveNodes);
    /// Adds a frame to the last second's figures; the text is refreshed four times a second.
    void addFrame(const Sample& sample);
    /// A figure of the last second, milliseconds: `field` of the samples (e.g. &Sample::logic).
    double figure(double Sample::*field, Column column) const;
    /// Frames in the last second.
    int framesPerSecond() const;

    /// Appends the readout to `frame.ui` for a `width` x `height` screen, keeping to `safe` (pixels) and
    /// off every UI element of the frame smaller than half the screen: in a corner when one is clear, else
    /// at the clearest place along the left or right edge. Texts count by their lines as `regular` and
    /// `bold` measure them (without fonts, by their whole rectangles). The text borrows this object's
    /// buffers: draw the frame before the next addFrame.
    void draw(FrameData& frame, float width, float height, const UiScreenRect& safe,
              const Font* regular = nullptr, const Font* bold = nullptr);
    /// `built` with the readout drawn over it (a copy kept here, its storage reused frame after frame).
    const FrameData& over(const FrameData& built, float width, float height, const UiScreenRect& safe,
                          const Font* regular = nullptr, const Font* bold = nullptr);
    /// Where the readout went at the last draw (pixels), for tests and screenshots.
    const UiRectItem& lastBox() const { return box; }

private:
    static constexpr std::size_t kHistory = 1024; // over a second of frames at any rate the window runs
    static constexpr int kRows = 8;
    static constexpr int kColumns = 4;
    static constexpr std::size_t kCellChars = 40;
    // Places along the edges: 0 bottom left, 1 top left, 2 bottom right, 3 top right (the corners, in the
    // order they are preferred), then kEdgeSteps heights on the left and as many on the right.
    static constexpr int kEdgeSteps = 12;
    static constexpr int kPlaces = 4 + 2 * kEdgeSteps;

    void refreshText();
    char* cell(int row, int column) {
        return cells[static_cast<std::size_t>(row * kColumns + column)].data();
    }
    static UiRectItem placed(int place, float w, float h, float width, float height,
                             const UiScreenRect& safe);
    float covered(const UiRectItem& where, const FrameData& frame, std::size_t uiItems, float width,
                  float height) const;

    bool visible = false;
    std::array<Sample, kHistory> samples{};
    std::array<double, kHistory> ends{}; // `clock` at the end of each sample's frame
    std::size_t newest = 0;
    std::size_t count = 0;
    double clock = 0.0;        // seconds of frames added
    double refreshedAt = -1.0; // clock at the last text refresh
    std::array<std::array<char, kCellChars>, kRows * kColumns> cells{};
    int place = 0;
    UiRectItem box;
    const Font* fonts[2] = {nullptr, nullptr}; // for the draw going on: regular, bold
    FrameData copy;
};

} // namespace hr
