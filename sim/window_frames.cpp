// The pictures of the simulated panels as other threads see them. The panels
// are written only by the interpreter thread; at the end of every refresh
// that thread copies each picture here, so a window or a control-socket
// client never reads a framebuffer while it is being written.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "shared-module/displayio/display_core.h"
#include "sim/panels/panels.h"
#include "sim/png.h"
#include "sim/window.h"

namespace {

std::mutex frames_lock;
std::condition_variable &frames_changed = *new std::condition_variable;  // outlives waiting threads
std::vector<sim_frame_t> frames;
uint64_t frames_generation;
bool started;
void (*previous_hook)(void);

void publish(void) {
    if (previous_hook != nullptr) {
        previous_hook();
    }
    std::vector<sim_frame_t> fresh;
    for (sim_panel *p : sim_panels()) {
        sim_frame_t f;
        f.name = p->name();
        f.width = p->width();
        f.height = p->height();
        f.rgb = p->snapshot();
        fresh.push_back(std::move(f));
    }
    std::lock_guard<std::mutex> lk(frames_lock);
    frames.swap(fresh);
    ++frames_generation;
    frames_changed.notify_all();
}

}  // namespace

void sim_frames_start(void) {
    std::lock_guard<std::mutex> lk(frames_lock);
    if (started) {
        return;
    }
    started = true;
    // Installed before the interpreter thread starts, so the hook is never
    // read while it changes.
    previous_hook = displayio_refresh_finished_hook;
    displayio_refresh_finished_hook = publish;
}

std::vector<sim_frame_t> sim_frames_get(uint64_t *generation) {
    std::lock_guard<std::mutex> lk(frames_lock);
    if (generation != nullptr) {
        *generation = frames_generation;
    }
    return frames;
}

bool sim_frames_wait(uint64_t seen, unsigned timeout_ms) {
    std::unique_lock<std::mutex> lk(frames_lock);
    return frames_changed.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                                   [seen] { return frames_generation != seen; });
}

bool sim_panel_snapshot(const std::string &which, const std::string &path, std::string *why) {
    const std::vector<sim_panel *> &panels = sim_panels();
    long index = -1;
    if (!which.empty() && which.find_first_not_of("0123456789") == std::string::npos && which.size() < 6) {
        index = std::stol(which);
    } else {
        for (size_t i = 0; i < panels.size(); ++i) {
            if (panels[i]->name() == which) {
                index = (long)i;
            }
        }
    }
    if (index < 0 || (size_t)index >= panels.size()) {
        *why = "no panel '" + which + "' (" + std::to_string(panels.size()) + " wired)";
        return false;
    }
    sim_frame_t frame;
    {
        std::lock_guard<std::mutex> lk(frames_lock);
        if ((size_t)index < frames.size()) {
            frame = frames[(size_t)index];
        }
    }
    if (frame.rgb.empty()) {
        // Not refreshed yet: nothing is drawing on it either.
        sim_panel *p = panels[(size_t)index];
        frame.width = p->width();
        frame.height = p->height();
        frame.rgb = p->snapshot();
    }
    return sim_png_write(path, frame.width, frame.height, frame.rgb, why);
}

unsigned sim_window_scale(unsigned w, unsigned h) {
    unsigned s = 8;
    while (s > 1 && (w * s > 640 || h * s > 480)) {
        --s;
    }
    return s;
}
