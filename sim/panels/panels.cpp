/*
 * Models a TFT and an SSD1306-style OLED as state machines fed byte by byte, and keeps the list of
 * attached panels. SPI bytes come in through exchange and I2C bytes through start, write and stop;
 * they are sorted into commands, parameters and pixels that change the display memory, which
 * snapshot turns into RGB. Faulty input goes to complain, and the model carries on with the next
 * byte. sim_panel_attach puts a model on its bus and in the list, and a display refresh hook
 * writes the listed panels as PNG files.
 */
#include "sim/panels/panels.h"

#include <cstdio>

#include "shared-module/displayio/display_core.h"
#include "host/options.h"
#include "sim/png.h"

void sim_panel::complain(const std::string &what) {
    // Bounded: a runaway stream must not grow the log without limit.
    if (log_.size() < 1000) {
        log_.push_back(what);
    }
    // Messages past the log's limit still reach stderr.
    fprintf(stderr, "panel %s: %s\n", name_.empty() ? "?" : name_.c_str(), what.c_str());
}

// ---- TFT ----

namespace {

// Parameter counts of the commands the model understands; -1: not a command
// of this controller.
int dcs_params(uint8_t cmd) {
    switch (cmd) {
        case 0x00:  // NOP
        case 0x01:  // SWRESET
        case 0x10:  // SLPIN
        case 0x11:  // SLPOUT
        case 0x12:  // PTLON
        case 0x13:  // NORON
        case 0x20:  // INVOFF
        case 0x21:  // INVON
        case 0x28:  // DISPOFF
        case 0x29:  // DISPON
        case 0x38:  // IDMOFF
        case 0x39:  // IDMON
            return 0;
        case 0x2A:  // CASET
        case 0x2B:  // RASET
            return 4;
        case 0x36:  // MADCTL
        case 0x3A:  // COLMOD
        case 0x26:  // GAMSET
        case 0x51:  // WRDISBV
        case 0x53:  // WRCTRLD
            return 1;
        case 0x2C:  // RAMWR: any length
            // RAMWR never gets as far as this count in data(), which takes the pixel path first; 0
            // also keeps end_command from calling it incomplete.
            return 0;
        default:
            return -1;
    }
}

// Fills the low bits of each channel with its own top bits, so full scale stays full scale: 0x1F
// becomes 0xFF, not 0xF8, and 0 stays 0.
constexpr uint32_t widen565(uint16_t v) {
    uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
    return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

}  // namespace

// The address window starts as the whole panel. Its ends are inclusive, so a width of 240 gives
// 239.
sim_tft_panel::sim_tft_panel(unsigned width, unsigned height, int cs_line, int dc_line)
    : rtos_spi_target(cs_line), width_(width), height_(height), dc_line_(dc_line), fb_((size_t)width * height, 0) {
    xe_ = (uint16_t)(width - 1);
    ye_ = (uint16_t)(height - 1);
}

// The D/C level is sampled for each byte: low means command, high means data. With a negative
// dc_line everything is data. The model sends nothing back, so the host reads 0xFF.
uint8_t sim_tft_panel::exchange(uint8_t mosi) {
    if (dc_line_ >= 0 && rtos_gpio_level((unsigned)dc_line_) == 0) {
        command(mosi);
    } else {
        data(mosi);
    }
    return 0xFF;
}

// Drops a half-received pixel but keeps the command and the address counter, so a RAMWR can go on
// in the next selection.
void sim_tft_panel::deselect() {
    // A selection that ends inside a parameter list leaves it incomplete;
    // the controller keeps waiting, which the next command resolves.
    pix_n_ = 0;
}

// Closes the command before the next one starts and reports it if parameters are missing. Commands
// without parameters cannot be short.
void sim_tft_panel::end_command() {
    if (in_command_ && dcs_params(cmd_) > 0 && params_.size() < (size_t)dcs_params(cmd_)) {
        char buf[80];
        snprintf(buf, sizeof buf, "command 0x%02X got %zu of %d parameters", cmd_, params_.size(), dcs_params(cmd_));
        complain(buf);
    }
    in_command_ = false;
    writing_ = false;
    params_.clear();
}

void sim_tft_panel::command(uint8_t byte) {
    // This must come before cmd_ changes, because the report names the old command and counts its
    // parameters.
    end_command();
    cmd_ = byte;
    in_command_ = true;
    pix_n_ = 0;
    int n = dcs_params(byte);
    if (n < 0) {
        char buf[64];
        snprintf(buf, sizeof buf, "unknown command 0x%02X ignored", byte);
        complain(buf);
        return;
    }
    switch (byte) {
        case 0x01:
            sleeping_ = true;
            on_ = false;
            madctl_ = 0;
            // The low three bits are 6, so after a reset pixels take three bytes until COLMOD says
            // otherwise. The reset leaves fb_ as it is, but snapshot stays black until both SLPOUT
            // and DISPON arrive.
            colmod_ = 0x66;
            xs_ = ys_ = 0;
            xe_ = (uint16_t)(width_ - 1);
            ye_ = (uint16_t)(height_ - 1);
            break;
        case 0x10: sleeping_ = true; break;
        case 0x11: sleeping_ = false; break;
        case 0x20: inverted_ = false; break;
        case 0x21: inverted_ = true; break;
        case 0x28: on_ = false; break;
        case 0x29: on_ = true; break;
        // Each RAMWR starts again at the window's first corner, wherever the last one stopped.
        case 0x2C:
            writing_ = true;
            cx_ = xs_;
            cy_ = ys_;
            break;
        default: break;
    }
}

void sim_tft_panel::data(uint8_t byte) {
    if (!in_command_) {
        complain("data without a command");
        return;
    }
    if (writing_) {
        // A pixel gathers here over several calls. The format can change only through a new
        // command, which zeroes pix_n_, so the count never passes the size of the current format.
        pix_[pix_n_++] = byte;
        bool wide = (colmod_ & 0x07) == 0x06;  // 18 bits: three bytes per pixel
        if (!wide && pix_n_ == 2) {
            // For example, bytes F8 00 form 0xF800, which widens to pure red, 0xFF0000.
            store_pixel(widen565((uint16_t)(pix_[0] << 8 | pix_[1])));
            pix_n_ = 0;
        } else if (wide && pix_n_ == 3) {
            // Only the top six bits of each byte carry colour, so full white is stored as
            // 0xFCFCFC.
            store_pixel(((uint32_t)(pix_[0] & 0xFC) << 16) | ((uint32_t)(pix_[1] & 0xFC) << 8) | (pix_[2] & 0xFC));
            pix_n_ = 0;
        }
        return;
    }
    int n = dcs_params(cmd_);
    if (n <= 0 || params_.size() >= (size_t)n) {
        char buf[64];
        snprintf(buf, sizeof buf, "extra parameter 0x%02X for command 0x%02X", byte, cmd_);
        complain(buf);
        return;
    }
    params_.push_back(byte);
    // Nothing takes effect until the last parameter is in, so a window never changes halfway.
    if (params_.size() < (size_t)n) {
        return;
    }
    // The address limits depend on the exchange bit: with MV the column
    // address runs along the panel's rows.
    bool mv = (madctl_ & 0x20) != 0;
    unsigned col_limit = mv ? height_ : width_;
    unsigned row_limit = mv ? width_ : height_;
    switch (cmd_) {
        case 0x2A:
        case 0x2B: {
            uint16_t s = (uint16_t)(params_[0] << 8 | params_[1]);
            uint16_t e = (uint16_t)(params_[2] << 8 | params_[3]);
            unsigned limit = cmd_ == 0x2A ? col_limit : row_limit;
            // Both ends are inclusive. With 240 columns, 00 00 00 EF sets 0..239, while an end of
            // 00 F0 (240) is refused and the old window stays.
            if (s > e || e >= limit) {
                char buf[80];
                snprintf(buf, sizeof buf, "%s window %u..%u outside 0..%u ignored", cmd_ == 0x2A ? "column" : "row", s,
                         e, limit - 1);
                complain(buf);
                return;
            }
            if (cmd_ == 0x2A) {
                xs_ = s;
                xe_ = e;
            } else {
                ys_ = s;
                ye_ = e;
            }
            break;
        }
        case 0x36: madctl_ = params_[0]; break;
        case 0x3A: colmod_ = params_[0]; break;
        default: break;
    }
}

// Turns the address counter into a panel position: mirroring happens first, in address space, then
// MV swaps the axes. On a 320x240 panel with MADCTL 0x60, column 0 and row 5 mirror to column 239
// and row 5, which lands at x 5, y 239.
void sim_tft_panel::store_pixel(uint32_t rgb) {
    bool mv = (madctl_ & 0x20) != 0;
    unsigned col_limit = mv ? height_ : width_;
    unsigned row_limit = mv ? width_ : height_;
    unsigned c = cx_, r = cy_;
    // The counter can lie outside when MADCTL swaps the axes after the window was set. Such a
    // pixel is dropped, but the counter still moves on, so the pixels after it keep their places.
    if (c < col_limit && r < row_limit) {
        if (madctl_ & 0x40) {
            c = col_limit - 1 - c;
        }
        if (madctl_ & 0x80) {
            r = row_limit - 1 - r;
        }
        unsigned x = mv ? r : c, y = mv ? c : r;
        if (madctl_ & 0x08) {  // BGR panel order
            rgb = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
        }
        fb_[(size_t)y * width_ + x] = rgb;
    }
    // The address counter runs along the window and wraps to its start.
    if (cx_ >= xe_) {
        cx_ = xs_;
        // With columns 10..11 and rows 5..6 the order is (10,5), (11,5), (10,6), (11,6), then
        // (10,5) again.
        cy_ = cy_ >= ye_ ? ys_ : (uint16_t)(cy_ + 1);
    } else {
        ++cx_;
    }
}

std::vector<uint8_t> sim_tft_panel::snapshot() const {
    std::vector<uint8_t> out((size_t)width_ * height_ * 3, 0);
    // A panel that is off or asleep shows black, but fb_ is kept, so the picture returns when it
    // is switched on.
    if (!on_ || sleeping_) {
        return out;
    }
    for (size_t i = 0; i < fb_.size(); ++i) {
        // The complement also sets the unused top byte, which the casts below discard.
        uint32_t p = inverted_ ? ~fb_[i] : fb_[i];
        out[i * 3] = (uint8_t)(p >> 16);
        out[i * 3 + 1] = (uint8_t)(p >> 8);
        out[i * 3 + 2] = (uint8_t)p;
    }
    return out;
}

// ---- OLED ----

namespace {

// Total length (command byte included) of an SSD1306 command.
size_t ssd_length(uint8_t cmd) {
    // Lengths matter even for commands that change nothing here, because their operands must be
    // swallowed. If 0x81 were taken as one byte, an operand of 0xAF would run as a command and
    // turn the display on.
    switch (cmd) {
        case 0x20: case 0x81: case 0x8D: case 0xA8: case 0xD3: case 0xD5: case 0xD9: case 0xDA: case 0xDB:
            return 2;
        case 0x21: case 0x22:
            return 3;
        case 0x26: case 0x27:
            return 7;
        case 0x29: case 0x2A:
            return 6;
        case 0xA3:
            return 3;
        default:
            return 1;
    }
}

}  // namespace

// Memory is organised in pages of eight rows with one byte per column, so 64 rows need 8 pages and
// 32 rows need 4. The height is rounded up to a whole page.
sim_oled_panel::sim_oled_panel(unsigned width, unsigned height)
    : width_(width), height_(height), gddram_((size_t)width * ((height + 7) / 8), 0) {
    col_end_ = width - 1;
    page_end_ = (height + 7) / 8 - 1;
}

// Each start expects a control byte first. Returning false for a read declines it, as the model
// only takes writes.
bool sim_oled_panel::start(bool read) {
    phase_ = CONTROL;
    return !read;
}

void sim_oled_panel::stop() {
    // command_byte clears cmd_ as soon as a command is complete, so anything left here lacks
    // operands. Dropping it keeps the next transfer from being read as those operands.
    if (!cmd_.empty()) {
        char buf[64];
        snprintf(buf, sizeof buf, "command 0x%02X cut short by the end of the transfer", cmd_[0]);
        complain(buf);
        cmd_.clear();
    }
    phase_ = CONTROL;
}

// Feeds one whole write transfer through the same start, write and stop steps.
void sim_oled_panel::transfer(const uint8_t *bytes, size_t len) {
    start(false);
    for (size_t i = 0; i < len; ++i) {
        write(bytes[i]);
    }
    stop();
}

bool sim_oled_panel::write(uint8_t byte) {
    switch (phase_) {
        case CONTROL: {
            bool co = (byte & 0x80) != 0, dc = (byte & 0x40) != 0;
            if ((byte & 0x3F) != 0) {
                complain("control byte with low bits set");
            }
            // Bit 7 says that only one byte follows before the next control byte, and bit 6
            // selects data. So 0x00 opens a command stream and 0x40 a data stream, while 0x80 and
            // 0xC0 announce a single command or data byte.
            phase_ = co ? (dc ? DATA_ONE : COMMAND_ONE) : (dc ? DATA_STREAM : COMMAND_STREAM);
            return true;
        }
        // cmd_ survives the control bytes in between, so a command with operands may arrive one
        // byte at a time.
        case COMMAND_ONE:
            command_byte(byte);
            phase_ = CONTROL;
            return true;
        case DATA_ONE:
            data_byte(byte);
            phase_ = CONTROL;
            return true;
        case COMMAND_STREAM:
            command_byte(byte);
            return true;
        case DATA_STREAM:
            data_byte(byte);
            return true;
    }
    return true;
}

// Collects bytes until the length set by the first one is reached, then carries out the command.
// Complete commands that match no branch are dropped silently.
void sim_oled_panel::command_byte(uint8_t byte) {
    cmd_.push_back(byte);
    if (cmd_.size() == 1) {
        cmd_len_ = ssd_length(byte);
    }
    if (cmd_.size() < cmd_len_) {
        return;
    }
    uint8_t c = cmd_[0];
    unsigned pages = (height_ + 7) / 8;
    if (c == 0xAE) {
        on_ = false;
    } else if (c == 0xAF) {
        on_ = true;
    } else if (c == 0xA6) {
        inverse_ = false;
    } else if (c == 0xA7) {
        inverse_ = true;
    } else if (c == 0x20) {
        if (cmd_[1] > 2) {
            complain("invalid addressing mode");
        } else {
            mode_ = cmd_[1];
        }
    } else if (c == 0x21) {
        if (cmd_[1] > cmd_[2] || cmd_[2] >= width_) {
            complain("column window outside the panel");
        } else {
            // Setting the window also moves the write position to its start; the page window below
            // does the same.
            col_start_ = col_ = cmd_[1];
            col_end_ = cmd_[2];
        }
    } else if (c == 0x22) {
        if (cmd_[1] > cmd_[2] || cmd_[2] >= pages) {
            complain("page window outside the panel");
        } else {
            page_start_ = page_ = cmd_[1];
            page_end_ = cmd_[2];
        }
    } else if (c >= 0xB0 && c <= 0xB7) {
        // With 32 rows there are only 4 pages, so 0xB4 to 0xB7 are refused and the page stays.
        if ((unsigned)(c & 7) >= pages) {
            complain("page outside the panel");
        } else {
            page_ = c & 7;
        }
    } else if (c <= 0x0F) {
        // The column is set in two halves: 0x05 then 0x12 gives 0x25, column 37. The result may
        // lie beyond the panel, so data_byte checks it.
        col_ = (col_ & 0xF0) | c;
    } else if (c >= 0x10 && c <= 0x1F) {
        col_ = (col_ & 0x0F) | ((unsigned)(c & 0x0F) << 4);
    }
    cmd_.clear();
}

// Stores eight vertical pixels of one column and moves the position by the addressing mode. The
// position moves even when the byte is refused.
void sim_oled_panel::data_byte(uint8_t byte) {
    unsigned pages = (height_ + 7) / 8;
    if (col_ < width_ && page_ < pages) {
        gddram_[page_ * width_ + col_] = byte;
    } else {
        complain("data outside the panel");
    }
    switch (mode_) {
        case 0:  // horizontal: along the column window, then the next page
            if (col_ >= col_end_) {
                col_ = col_start_;
                page_ = page_ >= page_end_ ? page_start_ : page_ + 1;
            } else {
                ++col_;
            }
            break;
        case 1:  // vertical
            // Pages run first here; the column moves on only after the last page of the window.
            if (page_ >= page_end_) {
                page_ = page_start_;
                col_ = col_ >= col_end_ ? col_start_ : col_ + 1;
            } else {
                ++page_;
            }
            break;
        default:  // page addressing: the column wraps within the page
            // This mode ignores both windows, and the page changes only by command.
            col_ = col_ + 1 >= width_ ? 0 : col_ + 1;
            break;
    }
}

std::vector<uint8_t> sim_oled_panel::snapshot() const {
    std::vector<uint8_t> out((size_t)width_ * height_ * 3, 0);
    if (!on_) {
        return out;
    }
    for (unsigned y = 0; y < height_; ++y) {
        for (unsigned x = 0; x < width_; ++x) {
            // The inequality works as an exclusive or: inverse mode flips every pixel, while a
            // panel that is off stays black either way.
            bool on = lit(x, y) != inverse_;
            uint8_t v = on ? 0xFF : 0x00;
            size_t i = ((size_t)y * width_ + x) * 3;
            out[i] = out[i + 1] = out[i + 2] = v;
        }
    }
    return out;
}

// ---- the panel list ----

std::vector<sim_panel *> &sim_panels(void) {
    // A local static is built on first use, so the list works even for a caller that runs during
    // static initialisation.
    static std::vector<sim_panel *> panels;
    return panels;
}

// The first panel uses path itself and later ones get their index before the last dot: out.png,
// out-1.png, out-2.png. The first failure ends the loop, and pictures already written stay.
bool sim_panels_write_png(const std::string &path, std::string *why) {
    const std::vector<sim_panel *> &panels = sim_panels();
    for (size_t i = 0; i < panels.size(); ++i) {
        std::string p = path;
        if (i > 0) {
            size_t dot = path.rfind('.');
            std::string suffix = "-" + std::to_string(i);
            p = dot == std::string::npos ? path + suffix : path.substr(0, dot) + suffix + path.substr(dot);
        }
        if (!sim_png_write(p, panels[i]->width(), panels[i]->height(), panels[i]->snapshot(), why)) {
            return false;
        }
    }
    return true;
}

bool sim_panel_attach(const std::string &model, int cs_line, int dc_line, unsigned i2c_bus, uint16_t address,
                      std::string *why) {
    sim_panel *panel = nullptr;
    if (model == "tft240x240" || model == "tft320x240") {
        auto *tft = new sim_tft_panel(model == "tft240x240" ? 240 : 320, 240, cs_line, dc_line);
        rtos_spi_attach(tft);
        panel = tft;
    } else if (model == "oled128x64" || model == "oled128x32") {
        auto *oled = new sim_oled_panel(128, model == "oled128x64" ? 64 : 32);
        if (!rtos_i2c_attach(i2c_bus, address, oled)) {
            // A refused panel is in no list yet, so it must be freed here.
            delete oled;
            *why = "I2C address taken or out of range";
            return false;
        }
        panel = oled;
    } else {
        *why = "unknown display model '" + model +
               "' (tft240x240, tft320x240, oled128x64, oled128x32, epd128x296, epd200x200, epd122x250, "
               "sharp144x168, sharp400x240, jdi176x176)";
        return false;
    }
    // The number is the panel's index in the list, the same one sim_panels_write_png puts in file
    // names.
    panel->set_name(model + "#" + std::to_string(sim_panels().size()));
    sim_panels().push_back(panel);
    return true;
}

namespace {

// Runs on the interpreter thread at the end of a refresh; the panels are
// only written by that thread too, so the pictures are consistent.
void write_pictures(void) {
    if (host_display_png_path == nullptr) {
        return;
    }
    std::string why;
    if (!sim_panels_write_png(host_display_png_path, &why)) {
        // A failed write is only reported; the refresh itself goes on.
        fprintf(stderr, "kestrel: --display-png: %s\n", why.c_str());
    }
}

// The constructor of the static object sets the hook during static initialisation, so no explicit
// setup call is needed.
struct install_hook {
    install_hook() { displayio_refresh_finished_hook = write_pictures; }
} installed;

}  // namespace
