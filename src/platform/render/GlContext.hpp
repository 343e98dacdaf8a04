#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <glm/glm.hpp>

struct SDL_Window;

namespace hr {

/// An OpenGL ES 3 context with the surface it draws to: an SDL window, or an offscreen framebuffer
/// (no display, no GPU needed: Mesa's software rasteriser does). Owns SDL video / EGL for its lifetime.
/// Everything GL made while it is current must be destroyed before it.
class GlContext {
public:
    /// Opens a resizable window with a GL ES 3.0 context (vsync on); nullptr and error on failure.
    static std::unique_ptr<GlContext> createWindow(const std::string& title, int width, int height,
                                                   bool fullscreen, std::string& error);
    /// Makes a headless GL ES 3.0 context rendering into a width x height framebuffer (up to maxSamples
    /// MSAA when available; 1 = none). Tries SDL's offscreen video driver, then EGL surfaceless; nullptr and
    /// error if neither.
    static std::unique_ptr<GlContext> createOffscreen(int width, int height, std::string& error,
                                                      int maxSamples = 4);

    ~GlContext();
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    /// Makes this context current on the calling thread.
    void makeCurrent();
    /// Binds the framebuffer frames are drawn into (window back buffer or the offscreen one).
    void bindRenderTarget();
    /// Size of the render target in pixels (window drawable size, HiDPI aware).
    glm::ivec2 drawableSize() const;
    /// True when frames are drawn multisampled; otherwise the renderer smooths edges after drawing.
    bool multisampled() const { return samples > 1; }
    /// The single-sample depth renderbuffer of this context's own framebuffer, drawableSize() large, for a
    /// renderer that draws elsewhere and smooths into this frame (its depth is then never used here), or 0
    /// (multisampled, or a window's own back buffer).
    std::uint32_t spareDepthBuffer() const { return samples > 1 ? 0u : drawDepth; }
    /// Shows the finished frame: resolves the multisample buffer (into the window's back buffer, or the
    /// offscreen copy) and swaps a window.
    void present();
    /// RGBA8 pixels of the render target, top row first; call after drawing (before present for windows).
    std::vector<std::uint8_t> readPixels();
    /// Rows [top, top + count) of the render target (0 = top row) as RGBA8, top row first, into out; false
    /// when the rows are out of range or out holds fewer than count * width * 4 bytes. Call as readPixels.
    bool readRows(int top, int count, std::span<std::uint8_t> out);
    /// Writes the render target as a PNG file (whole or not at all), reading it a band of rows at a time so
    /// that no copy of the whole frame is held; false and error on failure. Call as readPixels.
    bool writePng(const std::string& path, std::string& error);
    /// The SDL window (non-owning), nullptr when offscreen.
    SDL_Window* window() const { return sdlWindow; }

private:
    GlContext() = default;
    bool finishOffscreenSetup(int width, int height, int maxSamples, std::string& error);
    void chooseWindowSamples();
    bool storeDrawBuffers(glm::ivec2 pixels);
    void reportSmoothing(const char* why) const;
    bool checkVersion(std::string& error);
    void resolve();
    bool useResolveProgram();
    void bindReadSource();

    bool offscreen = false;
    bool ownsSdlVideo = false;
    SDL_Window* sdlWindow = nullptr;
    void* sdlContext = nullptr; // SDL_GLContext
    void* eglDisplay = nullptr; // EGLDisplay, when SDL could not make the offscreen context
    void* eglContext = nullptr; // EGLContext
    void* eglSurface = nullptr; // EGLSurface, only when surfaceless contexts are not supported
    glm::ivec2 size{0, 0};
    int samples = 1;
    // Colour + depth, multisampled when samples > 1: always offscreen; in a window when its own back buffer
    // has no samples but GL can multisample a framebuffer object.
    std::uint32_t drawFramebuffer = 0;
    std::uint32_t drawColor = 0;
    std::uint32_t drawDepth = 0;
    std::uint32_t resolveFramebuffer = 0; // offscreen with samples > 1: single-sample copy for reading
                                          // (a window resolves into its back buffer)
    std::uint32_t resolveColor = 0;
    // With GL ES 3.1 the multisampled colour is a texture that a draw of our own resolves.
    bool textureResolve = false;
    std::uint32_t drawColorTexture = 0;
    std::uint32_t resolveProgram = 0;
    std::uint32_t resolveVertexArray = 0;
    int resolveSamplesUniform = -1;
    bool resolveFailed = false;
    bool resolved = false;
};

} // namespace hr
