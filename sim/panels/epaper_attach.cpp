// Attaching the e-paper and memory-LCD models named in the wiring file.
#include <cstdio>

#include "sim/panels/epaper.h"
#include "sim/panels/sharp.h"

namespace {

struct slow_model {
    const char *name;
    unsigned width, height;
    enum { EPAPER, SHARP, JDI } kind;
};

constexpr slow_model models[] = {
    {"epd128x296", 128, 296, slow_model::EPAPER}, {"epd200x200", 200, 200, slow_model::EPAPER},
    {"epd122x250", 122, 250, slow_model::EPAPER}, {"sharp144x168", 144, 168, slow_model::SHARP},
    {"sharp400x240", 400, 240, slow_model::SHARP}, {"jdi176x176", 176, 176, slow_model::JDI},
};

// The result points into the constant table, so it stays valid for the whole run; nullptr means an
// unknown name.
const slow_model *find(const std::string &name) {
    for (const slow_model &m : models) {
        if (name == m.name) {
            return &m;
        }
    }
    return nullptr;
}

}  // namespace

bool sim_slow_panel_model(const std::string &model) { return find(model) != nullptr; }

bool sim_slow_panel_attach(const std::string &model, int cs_line, int dc_line, int busy_line, unsigned refresh_ms,
                           std::string *why) {
    const slow_model *m = find(model);
    if (m == nullptr) {
        *why = "unknown display model '" + model + "'";
        return false;
    }
    sim_panel *panel = nullptr;
    if (m->kind == slow_model::EPAPER) {
        // With a negative dc_line, sim_epaper_panel::exchange would take every byte as data and no
        // command would ever arrive. busy_line, in contrast, may be -1.
        if (dc_line < 0) {
            *why = "an e-paper panel needs its dc line";
            return false;
        }
        // The concrete type is kept here because the panel is used through two bases:
        // rtos_spi_target for the bus and sim_panel for the list.
        auto *epd = new sim_epaper_panel(m->width, m->height, cs_line, dc_line, busy_line, refresh_ms);
        rtos_spi_attach(epd);
        panel = epd;
    } else {
        if (cs_line < 0) {
            // Without chip select the panel could not tell frames apart.
            *why = "a memory LCD needs its cs line";
            return false;
        }
        auto *lcd = new sim_sharp_panel(m->width, m->height, cs_line, m->kind == slow_model::JDI);
        rtos_spi_attach(lcd);
        panel = lcd;
    }
    // The number is the list size before the push, so it counts from 0 over all kinds of panel: a
    // first epd200x200 becomes epd200x200#0.
    panel->set_name(model + "#" + std::to_string(sim_panels().size()));
    sim_panels().push_back(panel);
    return true;
}
