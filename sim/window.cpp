// The --window view: the panels side by side in one desktop window, each
// zoomed by a whole factor so single pixels of a small OLED stay sharp. The
// window has its own thread; it only reads the published frames.
#include "sim/window.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "sim/console.h"
#include "sim/panels/panels.h"

#if defined(KESTREL_HAVE_SDL2) && KESTREL_HAVE_SDL2
#include <SDL.h>
#include <dlfcn.h>

namespace {

// SDL2 is opened only when a window is asked for: linking it pulls in some
// sixty libraries whose loading would otherwise slow every start of the
// simulator, windowless runs included.
struct sdl_api_t {
    decltype(&::SDL_GetWindowSurface) GetWindowSurface;
    decltype(&::SDL_FillRect) FillRect;
    decltype(&::SDL_MapRGB) MapRGB;
    decltype(&::SDL_CreateRGBSurfaceWithFormatFrom) CreateRGBSurfaceWithFormatFrom;
    decltype(&::SDL_UpperBlitScaled) UpperBlitScaled;
    decltype(&::SDL_FreeSurface) FreeSurface;
    decltype(&::SDL_UpdateWindowSurface) UpdateWindowSurface;
    decltype(&::SDL_SetHint) SetHint;
    decltype(&::SDL_Init) Init;
    decltype(&::SDL_GetError) GetError;
    decltype(&::SDL_CreateWindow) CreateWindow;
    decltype(&::SDL_Quit) Quit;
    decltype(&::SDL_WaitEventTimeout) WaitEventTimeout;
    decltype(&::SDL_PollEvent) PollEvent;
    decltype(&::SDL_DestroyWindow) DestroyWindow;
};
sdl_api_t sdl;

// Fills `sdl` from the shared library; false (with the reason) when it or
// one of its functions is missing.
bool load_sdl(std::string *why) {
    void *lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        *why = std::string("cannot load SDL2 (install libsdl2-2.0-0): ") + dlerror();
        return false;
    }
    struct entry_t {
        const char *name;
        void **slot;
    };
    const entry_t entries[] = {
        {"SDL_GetWindowSurface", (void **)&sdl.GetWindowSurface},
        {"SDL_FillRect", (void **)&sdl.FillRect},
        {"SDL_MapRGB", (void **)&sdl.MapRGB},
        {"SDL_CreateRGBSurfaceWithFormatFrom", (void **)&sdl.CreateRGBSurfaceWithFormatFrom},
        {"SDL_UpperBlitScaled", (void **)&sdl.UpperBlitScaled},
        {"SDL_FreeSurface", (void **)&sdl.FreeSurface},
        {"SDL_UpdateWindowSurface", (void **)&sdl.UpdateWindowSurface},
        {"SDL_SetHint", (void **)&sdl.SetHint},
        {"SDL_Init", (void **)&sdl.Init},
        {"SDL_GetError", (void **)&sdl.GetError},
        {"SDL_CreateWindow", (void **)&sdl.CreateWindow},
        {"SDL_Quit", (void **)&sdl.Quit},
        {"SDL_WaitEventTimeout", (void **)&sdl.WaitEventTimeout},
        {"SDL_PollEvent", (void **)&sdl.PollEvent},
        {"SDL_DestroyWindow", (void **)&sdl.DestroyWindow},
    };
    for (const entry_t &e : entries) {
        *e.slot = dlsym(lib, e.name);
        if (*e.slot == nullptr) {
            *why = std::string("the SDL2 library lacks ") + e.name;
            return false;
        }
    }
    return true;
}

constexpr int GAP = 8;  // pixels between panels and around them
constexpr Uint32 POLL_MS = 20;

// Never destroyed: if Xlib ends the process from its error handler (the
// window was destroyed under us), exit() must not find a joinable thread.
std::thread *window_thread;
std::atomic<bool> stop_requested{false};

struct placement_t {
    int x, y, w, h;
};

// Panels left to right, each at its own zoom, top-aligned.
std::vector<placement_t> lay_out(const std::vector<sim_panel *> &panels, int *total_w, int *total_h) {
    std::vector<placement_t> out;
    int x = GAP;
    int tallest = 0;
    for (sim_panel *p : panels) {
        int s = (int)sim_window_scale(p->width(), p->height());
        placement_t pl = {x, GAP, (int)p->width() * s, (int)p->height() * s};
        out.push_back(pl);
        x += pl.w + GAP;
        tallest = pl.h > tallest ? pl.h : tallest;
    }
    if (panels.empty()) {
        x = 320 + 2 * GAP;
        tallest = 240;
    }
    *total_w = x;
    *total_h = tallest + 2 * GAP;
    return out;
}

void draw(SDL_Window *window, const std::vector<placement_t> &places) {
    SDL_Surface *screen = sdl.GetWindowSurface(window);
    if (screen == nullptr) {
        return;
    }
    sdl.FillRect(screen, nullptr, sdl.MapRGB(screen->format, 0x30, 0x30, 0x30));
    std::vector<sim_frame_t> frames = sim_frames_get(nullptr);
    for (size_t i = 0; i < frames.size() && i < places.size(); ++i) {
        sim_frame_t &f = frames[i];
        if (f.rgb.size() < (size_t)f.width * f.height * 3) {
            continue;
        }
        SDL_Surface *src = sdl.CreateRGBSurfaceWithFormatFrom(f.rgb.data(), (int)f.width, (int)f.height, 24,
                                                              (int)f.width * 3, SDL_PIXELFORMAT_RGB24);
        if (src == nullptr) {
            continue;
        }
        SDL_Rect dst = {places[i].x, places[i].y, places[i].w, places[i].h};
        // Whole-number zoom with nearest-pixel stretching keeps edges crisp.
        sdl.UpperBlitScaled(src, nullptr, screen, &dst);
        sdl.FreeSurface(src);
    }
    sdl.UpdateWindowSurface(window);
}

bool quit_key(const SDL_KeyboardEvent &k) {
    return k.keysym.sym == SDLK_RIGHTBRACKET && (k.keysym.mod & KMOD_CTRL) != 0;
}

void run_window(std::promise<std::string> *opened) {
    // Without a desktop to show it on, and without a video driver asked for
    // by name (SDL_VIDEODRIVER=dummy for tests), there is nothing to open:
    // SDL's own fallbacks (a console framebuffer, say) would only surprise.
    const char *driver = getenv("SDL_VIDEODRIVER");
    if ((driver == nullptr || *driver == '\0') && getenv("DISPLAY") == nullptr && getenv("WAYLAND_DISPLAY") == nullptr) {
        opened->set_value("no display to open a window on (DISPLAY is not set; SDL_VIDEODRIVER=dummy gives a hidden one)");
        return;
    }
    std::string why;
    if (!load_sdl(&why)) {
        opened->set_value(why);
        return;
    }
    // SIGINT and SIGTERM stay with the console, which ends the simulator.
    sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (sdl.Init(SDL_INIT_VIDEO) != 0) {
        opened->set_value(std::string("no display to open a window on (set DISPLAY, or SDL_VIDEODRIVER=dummy "
                                      "for a hidden one): ") + sdl.GetError());
        return;
    }
    int w = 0, h = 0;
    std::vector<placement_t> places = lay_out(sim_panels(), &w, &h);
    SDL_Window *window =
        sdl.CreateWindow("Kestrel panels", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, SDL_WINDOW_SHOWN);
    if (window == nullptr) {
        opened->set_value(std::string("cannot open a window: ") + sdl.GetError());
        sdl.Quit();
        return;
    }
    opened->set_value("");
    uint64_t drawn = ~(uint64_t)0;
    while (!stop_requested.load()) {
        SDL_Event e;
        bool redraw = false;
        if (sdl.WaitEventTimeout(&e, (int)POLL_MS)) {
            do {
                if (e.type == SDL_QUIT ||
                    (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) ||
                    (e.type == SDL_KEYDOWN && quit_key(e.key))) {
                    sim_console_request_close();
                    stop_requested.store(true);
                } else if (e.type == SDL_WINDOWEVENT && (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                                         e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
                    redraw = true;
                }
            } while (sdl.PollEvent(&e));
        }
        uint64_t gen = 0;
        (void)sim_frames_get(&gen);
        if (redraw || gen != drawn) {
            draw(window, places);
            drawn = gen;
        }
    }
    sdl.DestroyWindow(window);
    sdl.Quit();
}

}  // namespace

bool sim_window_open(char *err, size_t err_len) {
    sim_frames_start();
    std::promise<std::string> opened;
    std::future<std::string> result = opened.get_future();
    window_thread = new std::thread(run_window, &opened);
    std::string why = result.get();
    if (!why.empty()) {
        window_thread->join();
        snprintf(err, err_len, "--window: %s", why.c_str());
        return false;
    }
    return true;
}

void sim_window_close(void) {
    stop_requested.store(true);
    if (window_thread != nullptr && window_thread->joinable() && window_thread->get_id() != std::this_thread::get_id()) {
        window_thread->join();
    }
}

#else

bool sim_window_open(char *err, size_t err_len) {
    snprintf(err, err_len, "--window: this simulator was built without SDL2 (install libsdl2-dev and rebuild)");
    return false;
}

void sim_window_close(void) {}

#endif
