/*
 * Opens a GL ES 3 context, in a window or offscreen, and owns the framebuffers its frames are
 * drawn into and read from. Both factories check the version first, because that decides how
 * samples are resolved, and only then choose a sample count and store buffers. A frame begins with
 * bindRenderTarget() and ends with present(); reading pixels in between resolves the samples
 * early. The resolved flag makes that happen once a frame, so with multisampled buffers of its
 * own, anything drawn after a read stays out of the result until bindRenderTarget() starts the
 * next frame.
 */
#include "platform/render/GlContext.hpp"

#include "platform/core/Log.hpp"
#include "platform/render/ImageIo.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>
#include <link.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl31.h>
#include <SDL.h>

namespace hr {
namespace {

// Upper limit for framebuffers made here, and the first count asked of a window's back buffer.
constexpr int kWantedSamples = 4;
// Multisampled colour and depth cost samples x 8 bytes a pixel; past this many samples a frame takes fewer
// (a 1080x1920 offscreen frame would otherwise hold 66 MB of them). Large frames have small pixels, where
// fewer samples and the smoothing pass look the same.
constexpr long long kSampleBudget = 540LL * 960 * 4;

// The most samples up to wanted that a width x height frame may have within the budget.
int samplesWithinBudget(int wanted, glm::ivec2 pixels) {
    // An empty or negative size counts as one pixel, and the 64-bit product cannot overflow for
    // large frames.
    const long long area = std::max(1LL, static_cast<long long>(pixels.x) * pixels.y);
    int samples = std::max(wanted, 1);
    // Halving keeps to counts such as 4, 2, 1. The budget is 2,073,600 samples: 540x960 keeps 4,
    // 720x1280 (921,600 pixels) drops to 2, and 1080x1920 drops to 1. One sample is accepted
    // however large the frame is.
    while (samples > 1 && area * samples > kSampleBudget)
        samples /= 2;
    return samples;
}

// Averages the samples of each pixel: the multisample resolve as a draw of our own, whose compiled form the
// driver keeps in its shader cache between starts (its own resolve blit is compiled afresh every start,
// about 25 ms on a software rasteriser).
const char* const kResolveVertex = R"(#version 310 es
void main() {
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";
// The pixel position is used directly as the texel position, so the viewport must start at 0,0 and
// the target must be as large as the frame. uSamples must match the texture's sample count, as it
// is both the loop bound and the divisor.
const char* const kResolveFragment = R"(#version 310 es
precision highp float;
uniform highp sampler2DMS uFrame;
uniform int uSamples;
out vec4 color;
void main() {
    ivec2 at = ivec2(gl_FragCoord.xy);
    vec4 sum = vec4(0.0);
    for (int i = 0; i < uSamples; ++i)
        sum += texelFetch(uFrame, at, i);
    color = sum / float(uSamples);
}
)";

// Returns 0 when the source does not compile, with the failed shader already deleted; the caller
// only has to test for 0.
GLuint compileResolveShader(GLenum type, const char* source) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    glDeleteShader(shader);
    return 0;
}

// Puts back the state a resolve draw changes, so the renderer finds the context as it left it.
class SavedDrawState {
public:
    // Leaves texture unit 0 active, where the resolve samples from.
    SavedDrawState() {
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
        // The active unit has to be read before it is switched, and the texture binding after,
        // because that query answers for the active unit.
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D_MULTISAMPLE, &texture);
        glGetIntegerv(GL_VIEWPORT, viewport);
        for (std::size_t i = 0; i < std::size(kCaps); ++i)
            enabled[i] = glIsEnabled(kCaps[i]);
    }
    // Undoes the constructor in an order that matters for textures: the old texture goes back
    // while unit 0 is still active, and only then is the caller's unit selected again. Framebuffer
    // bindings are not covered; resolve() sets those itself.
    ~SavedDrawState() {
        glUseProgram(static_cast<GLuint>(program));
        glBindVertexArray(static_cast<GLuint>(vertexArray));
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, static_cast<GLuint>(texture));
        glActiveTexture(static_cast<GLenum>(activeUnit));
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        for (std::size_t i = 0; i < std::size(kCaps); ++i)
            (enabled[i] == GL_TRUE ? glEnable : glDisable)(kCaps[i]);
    }
    // A copy would restore the same state a second time, at some later point when it no longer
    // applies.
    SavedDrawState(const SavedDrawState&) = delete;
    SavedDrawState& operator=(const SavedDrawState&) = delete;

    // One list for saving, for the disabling in resolve() and for restoring, so a capability added
    // here is handled in all three. It must stay above enabled, whose size is taken from it.
    static constexpr GLenum kCaps[] = {GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE, GL_SCISSOR_TEST,
                                       GL_STENCIL_TEST};

private:
    GLint program = 0;
    GLint vertexArray = 0;
    GLint activeUnit = GL_TEXTURE0;
    GLint texture = 0;
    GLint viewport[4] = {};
    GLboolean enabled[std::size(kCaps)] = {};
};

// SDL reads these process-wide attributes when it creates a window or context, so this has to run
// before both. The reset drops whatever an earlier attempt or other code had set. A samples value
// of 1 asks for no multisample buffer at all.
void setEsAttributes(int samples, int depthBits = 24) {
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depthBits);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples > 1 ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples > 1 ? samples : 0);
}

// eglGetError() clears the error it returns, so call this straight after the failed call and only
// once for it.
std::string eglErrorText(const char* what) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%s failed (EGL error 0x%04x)", what,
                  static_cast<unsigned>(eglGetError()));
    return buffer;
}

// Matches whole names in a space-separated list; a null list holds nothing. A plain substring
// search would find EGL_MESA_platform inside EGL_MESA_platform_surfaceless; here the character
// after the match is '_', so it is rejected and the search goes on one character further.
bool hasExtension(const char* list, const char* name) {
    if (list == nullptr) return false;
    const std::size_t length = std::strlen(name);
    for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name)) {
        const bool startOk = at == list || at[-1] == ' ';
        const bool endOk = at[length] == ' ' || at[length] == '\0';
        if (startOk && endOk) return true;
    }
    return false;
}

// Mesa loads its driver on first use and unloads it when the display goes away, dropping one-time state
// it never frees (which leak checkers then report) and paying the load again for the next context. Keep
// the driver libraries resident for the life of the process instead.
void keepDriverResident() {
    // RTLD_NOLOAD keeps this from loading anything: it only marks libraries already in the
    // process, and RTLD_NODELETE then keeps them there. It therefore has to run once a context
    // exists and the driver has been loaded, which is why checkVersion() calls it.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            const char* name = info->dlpi_name;
            if (name != nullptr &&
                (std::strstr(name, "/dri/") != nullptr || std::strstr(name, "libEGL_mesa") != nullptr ||
                 std::strstr(name, "libgallium") != nullptr))
                dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            // Zero tells dl_iterate_phdr to go on to the next library; more than one may match.
            return 0;
        },
        nullptr);
}

// SDL's hint is process-wide; put back what the caller had so a later window is not offscreen.
class ScopedVideoDriverHint {
public:
    explicit ScopedVideoDriverHint(const char* driver) {
        const char* old = SDL_GetHint(SDL_HINT_VIDEODRIVER);
        hadOld = old != nullptr;
        // Copied, because the string belongs to SDL and the SetHint below replaces it.
        if (hadOld) previous = old;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    }
    // A null value unsets the hint, which differs from setting it to an empty string.
    ~ScopedVideoDriverHint() { SDL_SetHint(SDL_HINT_VIDEODRIVER, hadOld ? previous.c_str() : nullptr); }
    ScopedVideoDriverHint(const ScopedVideoDriverHint&) = delete;
    ScopedVideoDriverHint& operator=(const ScopedVideoDriverHint&) = delete;

private:
    bool hadOld = false;
    std::string previous;
};

} // namespace

// Also cleans up after a factory that gave up halfway: each handle is tested, so only what was
// really created is released. GL objects go first, while their context is current, then the
// context, the window and last the video subsystem.
GlContext::~GlContext() {
    if (sdlContext != nullptr || eglContext != nullptr) {
        makeCurrent();
        if (drawFramebuffer != 0) glDeleteFramebuffers(1, &drawFramebuffer);
        if (resolveFramebuffer != 0) glDeleteFramebuffers(1, &resolveFramebuffer);
        const GLuint renderbuffers[] = {drawColor, drawDepth, resolveColor};
        for (GLuint id : renderbuffers)
            if (id != 0) glDeleteRenderbuffers(1, &id);
        if (drawColorTexture != 0) glDeleteTextures(1, &drawColorTexture);
        if (resolveProgram != 0) glDeleteProgram(resolveProgram);
        if (resolveVertexArray != 0) glDeleteVertexArrays(1, &resolveVertexArray);
    }
    if (sdlContext != nullptr) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(sdlContext));
    if (sdlWindow != nullptr) SDL_DestroyWindow(sdlWindow);
    // SDL counts the starts of a subsystem, so this takes back only the one made here and leaves
    // video running for others who started it.
    if (ownsSdlVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (eglDisplay != nullptr) {
        // EGL puts off destroying a context or surface that is still current, so it is released
        // first.
        eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (eglSurface != nullptr) eglDestroySurface(eglDisplay, eglSurface);
        if (eglContext != nullptr) eglDestroyContext(eglDisplay, eglContext);
        eglTerminate(eglDisplay);
    }
}

std::unique_ptr<GlContext> GlContext::createWindow(const std::string& title, int width, int height,
                                                   bool fullscreen, std::string& error) {
    // Owned from the start, so each early return below destroys whatever has been made by then.
    std::unique_ptr<GlContext> context(new GlContext());
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("cannot start SDL video: ") + SDL_GetError();
        return nullptr;
    }
    context->ownsSdlVideo = true;
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    // Multisampling is a nicety: retry without it before giving up.
    for (int samples : {kWantedSamples, 1}) {
        // The pixel format is fixed when the window is created, so a retry with other attributes
        // needs a new window, not just a new context.
        setEsAttributes(samples);
        context->sdlWindow = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                              width, height, flags);
        if (context->sdlWindow == nullptr) continue;
        context->sdlContext = SDL_GL_CreateContext(context->sdlWindow);
        if (context->sdlContext != nullptr) {
            context->samples = samples;
            break;
        }
        SDL_DestroyWindow(context->sdlWindow);
        // Cleared so that the destructor does not destroy the window again if the last attempt
        // fails too.
        context->sdlWindow = nullptr;
    }
    if (context->sdlContext == nullptr) {
        error = std::string("cannot create a GL ES 3.0 window: ") + SDL_GetError();
        return nullptr;
    }
    SDL_GL_MakeCurrent(context->sdlWindow, static_cast<SDL_GLContext>(context->sdlContext));
    // Has to come before chooseWindowSamples(): it sets textureResolve, which decides what kind of
    // colour buffer is stored there.
    if (!context->checkVersion(error)) return nullptr;
    context->chooseWindowSamples();
    SDL_GL_SetSwapInterval(1);
    return context;
}

std::unique_ptr<GlContext> GlContext::createOffscreen(int width, int height, std::string& error,
                                                      int maxSamples) {
    // Checked before anything is started, so a bad size costs no driver load and leaves SDL
    // untouched.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        error = "offscreen size " + std::to_string(width) + "x" + std::to_string(height) + " is out of range";
        return nullptr;
    }
    std::string sdlError;
    {
        // Lives in a scope of its own: when the SDL route fails, its context, window and video
        // subsystem are gone before EGL is tried below. Only the error text outlives it, for the
        // final message.
        std::unique_ptr<GlContext> context(new GlContext());
        context->offscreen = true;
        // If the game already runs SDL video on a real display, that driver cannot be swapped: use EGL.
        const char* current = SDL_WasInit(SDL_INIT_VIDEO) != 0 ? SDL_GetCurrentVideoDriver() : nullptr;
        if (current != nullptr && std::strcmp(current, "offscreen") != 0) {
            sdlError = std::string("SDL video already runs the '") + current + "' driver";
        } else {
            bool started = false;
            {
                // The driver is chosen during SDL_InitSubSystem, so the hint is needed for that
                // one call and is put back right after.
                ScopedVideoDriverHint hint("offscreen");
                started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
            }
            if (!started) {
                sdlError = std::string("SDL offscreen driver: ") + SDL_GetError();
            } else {
                // Set only after a successful start, so that the destructor never stops video it
                // did not start.
                context->ownsSdlVideo = true;
                // Frames go to our own framebuffer: the window's surface only carries the context, so it
                // needs neither size nor depth.
                setEsAttributes(1, 0);
                context->sdlWindow =
                    SDL_CreateWindow("offscreen", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
                if (context->sdlWindow != nullptr)
                    context->sdlContext = SDL_GL_CreateContext(context->sdlWindow);
                if (context->sdlContext == nullptr) {
                    sdlError = std::string("SDL offscreen driver: ") + SDL_GetError();
                } else {
                    context->makeCurrent();
                    if (context->checkVersion(sdlError) &&
                        context->finishOffscreenSetup(width, height, maxSamples, sdlError))
                        return context;
                    sdlError = "SDL offscreen driver: " + sdlError;
                }
            }
        }
    }

    // Straight EGL on Mesa's surfaceless platform: needs neither a display server nor a GPU.
    std::unique_ptr<GlContext> context(new GlContext());
    context->offscreen = true;
    std::string eglError;
    // Asking without a display lists the client extensions; an EGL that has no such list returns
    // null, which hasExtension() takes as empty.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    EGLDisplay display = EGL_NO_DISPLAY;
    if (hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay != nullptr)
            display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    // Used when the surfaceless platform is not offered or gives no display.
    if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint major = 0;
    EGLint minor = 0;
    if (display == EGL_NO_DISPLAY || eglInitialize(display, &major, &minor) == EGL_FALSE) {
        eglError = "EGL: " + eglErrorText("eglInitialize");
    } else {
        // Stored only once initialised, since the destructor terminates any display it finds here.
        context->eglDisplay = display;
        // The bound API decides which kind of context eglCreateContext makes, and other code on
        // this thread may have bound a different one.
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE,
                                           EGL_PBUFFER_BIT, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        // No matching config is not the end: a null config is still tried, which works where EGL
        // allows contexts without one. The pbuffer fallback below needs a real config and is then
        // skipped.
        if (eglChooseConfig(display, configAttributes, &config, 1, &count) == EGL_FALSE || count == 0)
            config = nullptr;
        const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0,
                                            EGL_NONE};
        context->eglContext = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
        if (context->eglContext == EGL_NO_CONTEXT) {
            context->eglContext = nullptr;
            eglError = "EGL: " + eglErrorText("eglCreateContext");
        } else {
            // Tried without a surface first, as frames go to a framebuffer object anyway. If EGL
            // insists on a surface, a 1x1 pbuffer is enough to satisfy it.
            bool current =
                eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context->eglContext) == EGL_TRUE;
            if (!current && config != nullptr) {
                const EGLint surfaceAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
                EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
                if (surface != EGL_NO_SURFACE) {
                    // Handed over before it is known to work, so it is destroyed even if making it
                    // current fails.
                    context->eglSurface = surface;
                    current = eglMakeCurrent(display, surface, surface, context->eglContext) == EGL_TRUE;
                }
            }
            if (!current) {
                eglError = "EGL: " + eglErrorText("eglMakeCurrent");
            } else if (!context->checkVersion(eglError) ||
                       !context->finishOffscreenSetup(width, height, maxSamples, eglError)) {
                eglError = "EGL: " + eglError;
            } else {
                return context;
            }
        }
    }
    // Gives both reasons, because either route could have been the one expected to work on the
    // machine.
    error = "cannot create an offscreen GL ES 3 context (" + sdlError + "; " + eglError + ")";
    return nullptr;
}

// Needs a current context, as glGetString answers for that one. A version string such as "OpenGL
// ES 3.2 Mesa" gives 3 and 2 and allows the texture resolve; "OpenGL ES 3.0" passes without it; a
// desktop string starting with "4.6" fails on the missing prefix.
bool GlContext::checkVersion(std::string& error) {
    keepDriverResident();
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0;
    int minor = 0;
    if (version == nullptr || std::sscanf(version, "OpenGL ES %d.%d", &major, &minor) != 2 || major < 3) {
        error = std::string("the context is not GL ES 3 (got '") +
                (version != nullptr ? version : "nothing") + "')";
        return false;
    }
    // Multisampled textures (and so our own resolve) came with GL ES 3.1.
    textureResolve = major > 3 || minor >= 1;
    return true;
}

// Finishes either offscreen route once its context is current; a false return makes the caller
// drop that context.
bool GlContext::finishOffscreenSetup(int width, int height, int maxSamples, std::string& error) {
    size = {width, height};
    GLint glMaxSamples = 1;
    glGetIntegerv(GL_MAX_SAMPLES, &glMaxSamples);
    // The inner max keeps the upper bound at 1 or more, which std::clamp needs. Asking for 8 where
    // GL offers 16 gives 4; asking for 0 gives 1. The budget may then lower the result further.
    samples = std::clamp(std::min(maxSamples, kWantedSamples), 1, std::max(glMaxSamples, 1));
    samples = samplesWithinBudget(samples, size);
    if (!storeDrawBuffers(size)) {
        error = "the offscreen framebuffer is incomplete";
        return false;
    }
    if (samples > 1) {
        // There is no back buffer to resolve into offscreen, so a single-sampled target is made
        // for it. With one sample this is left out, and reads take the draw framebuffer directly.
        glGenFramebuffers(1, &resolveFramebuffer);
        glGenRenderbuffers(1, &resolveColor);
        glBindFramebuffer(GL_FRAMEBUFFER, resolveFramebuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, resolveColor);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, resolveColor);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            error = "the offscreen resolve framebuffer is incomplete";
            return false;
        }
    } else if (maxSamples > 1 && glMaxSamples > 1) {
        // Both the caller and GL allowed more than one sample, so only the budget can have brought
        // it down to 1. A caller who asked for no multisampling gets no message.
        reportSmoothing("a frame this large is not multisampled");
    } else if (maxSamples > 1) {
        reportSmoothing("GL offers no multisampling offscreen");
    }
    // Not cleared here: every frame clears what it uses, and storage nothing touches costs no memory (a
    // frame smoothed after drawing never touches this depth buffer).
    glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer);
    glViewport(0, 0, width, height);
    return true;
}

// Window systems often hand out back buffers without samples however nicely they are asked (Xvfb, many
// desktop drivers); a multisampled framebuffer object resolved into the back buffer works on any GL ES 3.
void GlContext::chooseWindowSamples() {
    GLint backSamples = 0;
    // GL_SAMPLES describes the bound framebuffer, so the window's own has to be bound for the
    // query.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glGetIntegerv(GL_SAMPLES, &backSamples);
    if (backSamples > 1) {
        // No framebuffer object is made in this case: drawFramebuffer stays 0, frames go straight
        // to the window and resolve() has nothing to do.
        samples = backSamples;
        return;
    }
    GLint glMaxSamples = 1;
    glGetIntegerv(GL_MAX_SAMPLES, &glMaxSamples);
    samples = samplesWithinBudget(std::clamp(glMaxSamples, 1, kWantedSamples), drawableSize());
    if (samples > 1 && !storeDrawBuffers(drawableSize())) {
        // Falls back to drawing straight into the window. These three are all that is left to
        // delete, as storeDrawBuffers() removes its colour texture itself before it reports
        // failure. Zeroing the names makes bindRenderTarget() bind the window again.
        glDeleteFramebuffers(1, &drawFramebuffer);
        const GLuint renderbuffers[] = {drawColor, drawDepth};
        glDeleteRenderbuffers(2, renderbuffers);
        drawFramebuffer = drawColor = drawDepth = 0;
        samples = 1;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (samples <= 1)
        reportSmoothing(glMaxSamples > 1 ? "a window this large is not multisampled"
                                         : "the window's GL offers no multisampling");
}

// (Re)sizes the draw framebuffer's colour and depth storage; true when it is complete.
bool GlContext::storeDrawBuffers(glm::ivec2 pixels) {
    if (drawFramebuffer == 0) {
        glGenFramebuffers(1, &drawFramebuffer);
        glGenRenderbuffers(1, &drawColor);
        glGenRenderbuffers(1, &drawDepth);
    }
    // A window can report a zero size; storage is made at least 1x1 so that the framebuffer can
    // still be complete.
    size = glm::max(pixels, glm::ivec2(1));
    // A count of 0 gives ordinary single-sampled storage.
    const GLsizei count = samples > 1 ? samples : 0;
    glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, drawDepth);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, count, GL_DEPTH_COMPONENT24, size.x, size.y);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, drawDepth);
    if (drawColorTexture != 0) { // texture storage cannot be resized: a new size is a new texture
        glDeleteTextures(1, &drawColorTexture);
        drawColorTexture = 0;
    }
    if (samples > 1 && textureResolve) {
        glGenTextures(1, &drawColorTexture);
        // This may run in the middle of the renderer's work when a window is resized, so the
        // texture bound on the current unit is put back.
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D_MULTISAMPLE, &previous);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, drawColorTexture);
        // The depth renderbuffer above must have the same sample count, or the framebuffer is
        // incomplete. Fixed sample locations (GL_TRUE) are required when textures and
        // renderbuffers are attached together.
        glTexStorage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, GL_RGBA8, size.x, size.y, GL_TRUE);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, static_cast<GLuint>(previous));
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE,
                               drawColorTexture, 0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return true;
        // A driver may take fewer samples in a texture than in a renderbuffer: resolve with the blit then.
        glGetError(); // the refused storage's error is not the caller's
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, 0, 0);
        glDeleteTextures(1, &drawColorTexture);
        drawColorTexture = 0;
        // Remembered for later resizes, which then go straight to the renderbuffer instead of
        // failing here again.
        textureResolve = false;
    }
    // Colour storage is given to this renderbuffer only when no texture is used, so colour is
    // never held twice.
    glBindRenderbuffer(GL_RENDERBUFFER, drawColor);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, count, GL_RGBA8, size.x, size.y);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, drawColor);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void GlContext::reportSmoothing(const char* why) const {
    logInfo(std::string("anti-aliasing: FXAA after each frame (") + why + ")");
}

// Does nothing when no context was created. For a surfaceless EGL context eglSurface is null,
// which is EGL_NO_SURFACE.
void GlContext::makeCurrent() {
    if (sdlContext != nullptr)
        SDL_GL_MakeCurrent(sdlWindow, static_cast<SDL_GLContext>(sdlContext));
    else if (eglContext != nullptr)
        eglMakeCurrent(eglDisplay, eglSurface, eglSurface, eglContext);
}

void GlContext::bindRenderTarget() {
    resolved = false;
    // A window's framebuffer object follows the drawable; only a resize stores new buffers.
    if (!offscreen && drawFramebuffer != 0) {
        // A window with no area, such as a minimised one, keeps its old buffers until it has a
        // size again.
        const glm::ivec2 drawable = drawableSize();
        if (drawable != size && drawable.x > 0 && drawable.y > 0) storeDrawBuffers(drawable);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer);
}

glm::ivec2 GlContext::drawableSize() const {
    // Offscreen the size is fixed at setup. For a window the answer is in pixels, which on a
    // high-density display is more than the size the window was created with.
    if (offscreen || sdlWindow == nullptr) return size;
    glm::ivec2 drawable{0, 0};
    SDL_GL_GetDrawableSize(sdlWindow, &drawable.x, &drawable.y);
    return drawable;
}

void GlContext::resolve() {
    const GLuint into = offscreen ? resolveFramebuffer : 0;
    // Nothing to do when this frame is already resolved, when a window is drawn to directly, or
    // when an offscreen frame has one sample. The first test matters for correctness as well as
    // speed: the depth buffer is given up below after the first resolve.
    if (resolved || drawFramebuffer == 0 || (offscreen && into == 0)) return;
    if (drawColorTexture != 0 && useResolveProgram()) {
        // Has to be constructed before the viewport, program and capabilities change; it puts them
        // back at the end of this block.
        const SavedDrawState saved;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, into);
        glViewport(0, 0, size.x, size.y);
        for (GLenum cap : SavedDrawState::kCaps)
            glDisable(cap);
        glUseProgram(resolveProgram);
        // Set for each draw, while the sampler's unit is set once when the program is built.
        glUniform1i(resolveSamplesUniform, samples);
        glBindVertexArray(resolveVertexArray);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, drawColorTexture);
        // No vertex data: the shader makes the corners (-1,-1), (3,-1) and (-1,3) from the vertex
        // numbers 0 to 2, one triangle that covers the whole viewport without a diagonal seam.
        glDrawArrays(GL_TRIANGLES, 0, 3);
        // The invalidation below goes through the read binding, so both branches must leave the
        // draw framebuffer there.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, drawFramebuffer);
    } else {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, drawFramebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, into);
        // A blit that resolves samples needs source and target rectangles of the same size and
        // position, so it cannot scale.
        glBlitFramebuffer(0, 0, size.x, size.y, 0, 0, size.x, size.y, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    // The depth is not needed after the frame: a tiled GPU need not write it back.
    const GLenum depth = GL_DEPTH_ATTACHMENT;
    glInvalidateFramebuffer(GL_READ_FRAMEBUFFER, 1, &depth);
    glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer);
    resolved = true;
}

// Builds the resolve program on first use; false (and the blit from then on) if the driver refuses it.
bool GlContext::useResolveProgram() {
    // The outcome is kept either way: a built program is reused, and a failed build is neither
    // tried nor logged again each frame.
    if (resolveProgram != 0) return true;
    if (resolveFailed) return false;
    const GLuint vertex = compileResolveShader(GL_VERTEX_SHADER, kResolveVertex);
    const GLuint fragment = compileResolveShader(GL_FRAGMENT_SHADER, kResolveFragment);
    GLint linked = GL_FALSE;
    GLuint program = 0;
    if (vertex != 0 && fragment != 0) {
        program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glLinkProgram(program);
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
    }
    // A linked program keeps its attached shaders alive, so they can be deleted now and go away
    // with it.
    if (vertex != 0) glDeleteShader(vertex);
    if (fragment != 0) glDeleteShader(fragment);
    // One test covers both failures: if a shader did not compile, linking was skipped and linked
    // is still GL_FALSE.
    if (linked != GL_TRUE) {
        if (program != 0) glDeleteProgram(program);
        logInfo("anti-aliasing: resolving samples with a blit (the resolve shader does not build)");
        resolveFailed = true;
        return false;
    }
    resolveProgram = program;
    resolveSamplesUniform = glGetUniformLocation(program, "uSamples");
    GLint previousProgram = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    glUseProgram(program);
    // Unit 0 is the one SavedDrawState leaves active. The value stays with the program, so it is
    // set only here.
    glUniform1i(glGetUniformLocation(program, "uFrame"), 0);
    glUseProgram(static_cast<GLuint>(previousProgram));
    // Left empty on purpose of the draw: with no attributes enabled, it reads none of the
    // renderer's vertex buffers.
    glGenVertexArrays(1, &resolveVertexArray);
    return true;
}

// Offscreen there is nothing to swap, so this only makes the resolved frame ready for reading.
void GlContext::present() {
    resolve();
    if (!offscreen && sdlWindow != nullptr) SDL_GL_SwapWindow(sdlWindow);
}

// Binds the finished frame for reading: resolved first when multisampled.
void GlContext::bindReadSource() {
    resolve();
    if (offscreen) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER,
                          resolveFramebuffer != 0 ? resolveFramebuffer : drawFramebuffer);
    } else {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        // The back buffer holds the frame only until the swap, so a window has to be read before
        // present().
        glReadBuffer(GL_BACK);
    }
    // Keeps rows tightly packed, as readRows() expects. With an alignment of 8 left by other code,
    // a row 3 pixels wide would take 16 bytes instead of 12.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
}

// Returns RGBA bytes with the top row first, or an empty vector when the drawable has no area.
std::vector<std::uint8_t> GlContext::readPixels() {
    const glm::ivec2 target = drawableSize();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(std::max(target.x, 0)) * std::max(target.y, 0) *
                                     4);
    if (!pixels.empty()) readRows(0, target.y, pixels);
    return pixels;
}

bool GlContext::readRows(int top, int count, std::span<std::uint8_t> out) {
    const glm::ivec2 target = drawableSize();
    const std::size_t rowBytes = static_cast<std::size_t>(std::max(target.x, 0)) * 4;
    // Written as a subtraction so that a large top plus count cannot overflow. A buffer larger
    // than needed is fine; only its first count rows are written.
    if (top < 0 || count <= 0 || target.x <= 0 || top > target.y - count ||
        out.size() < rowBytes * static_cast<std::size_t>(count))
        return false;
    bindReadSource();
    // GL rows start at the bottom; images start at the top.
    glReadPixels(0, target.y - top - count, target.x, count, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    // Reading moved this binding; with it back, both bindings point at the draw framebuffer and
    // drawing can go on.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, drawFramebuffer);
    // In a frame 100 rows high, top 0 and count 64 read GL rows 36 to 99, lowest first, so the
    // band is turned over in place. With 5 rows, 0 swaps with 4 and 1 with 3, and the middle one
    // stays.
    for (int y = 0; y < count / 2; ++y)
        std::swap_ranges(out.begin() + static_cast<std::ptrdiff_t>(rowBytes * y),
                         out.begin() + static_cast<std::ptrdiff_t>(rowBytes * (y + 1)),
                         out.begin() + static_cast<std::ptrdiff_t>(rowBytes * (count - 1 - y)));
    return true;
}

bool GlContext::writePng(const std::string& path, std::string& error) {
    const glm::ivec2 target = drawableSize();
    // A band of 64 rows is a quarter of a megabyte at 1080 pixels wide, against 8 MB for the whole frame.
    constexpr int kBandRows = 64;
    const std::size_t rowBytes = static_cast<std::size_t>(std::max(target.x, 0)) * 4;
    // Sized for the largest band needed, which for a frame under 64 rows is the whole frame.
    std::vector<std::uint8_t> band(rowBytes * static_cast<std::size_t>(std::clamp(target.y, 0, kBandRows)));
    int bandTop = 0;
    int bandRows = 0;
    // The writer pulls rows through the callback, which returns null to stop it when a band cannot
    // be read. A returned pointer is valid only until the next band overwrites the buffer.
    return hr::writePngRows(
        path, target.x, target.y,
        [&](int y) -> const std::uint8_t* {
            // Bands only move forward, so rows have to be asked for from the top down. bandRows
            // starts at 0, so row 0 loads the first band; a frame of 150 rows is read as 64, 64
            // and 22.
            if (y >= bandTop + bandRows) {
                bandTop = y;
                bandRows = std::min(kBandRows, target.y - y);
                if (!readRows(bandTop, bandRows, band)) return nullptr;
            }
            return band.data() + rowBytes * static_cast<std::size_t>(y - bandTop);
        },
        error);
}

} // namespace hr
