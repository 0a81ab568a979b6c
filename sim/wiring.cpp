// The wiring file: a YAML document that attaches parts to the board.
//
//   parts:
//     - {type: button, pin: GP2}                  # pressed pulls the line low
//     - {type: button, pin: GP3, active: high}    # pressed drives it high
//     - {type: switch, pin: GP4, level: 1}
//     - {type: led, pin: LED}
//     - {type: encoder, pin_a: GP6, pin_b: GP7}
//     - {type: eeprom, bus: I2C0, address: 0x50, size: 256, page: 8}  # file: keeps it
//     - {type: sensor, bus: I2C0, address: 0x44, registers: {0x0F: 0x33}}
//     - {type: spi_loopback}                      # or with cs: GP17
//     - {type: sdcard, cs: GP17, image: card.img}   # version: 1 for an old card
//     - {type: uart_loopback}                     # or uart_pty, uart_control
//     - {type: display, model: tft240x240, cs: GP17, dc: GP16}
//     - {type: display, model: oled128x64, bus: I2C0, address: 0x3C}
//     - {type: display, model: epd128x296, cs: GP17, dc: GP20, busy: GP21, refresh_ms: 50}
//     - {type: display, model: sharp144x168, cs: GP22}   # chip select active high
//
// Every mistake is reported with the file's line and stops the simulator before
// the board starts.
#include "sim/hw.h"
#include "sim/panels/panels.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <pty.h>
#include <thread>
#include <unistd.h>
#include <yaml.h>

#include "rtos/hw_host.h"
#include "sim/parts/parts.h"

namespace {

// add_part appends to these two lists while the file loads, and sim_buttons and sim_encoders hand
// them out by reference. A push_back may move the elements, so a pointer to one does not survive
// further loading.
std::vector<sim_button_t> buttons;
std::vector<sim_encoder_t> encoders;
bool uart_control = false;
// Guards uart_captured only: sim_uart_capture appends to it while sim_uart_take and
// sim_uart_captured read it.
std::mutex uart_lock;
std::string uart_captured;
// Set by openpty when a uart_pty part is added. It lives at file scope because both the
// captureless transmit lambda and pty_reader need it.
int pty_master = -1;
// Indexed by the line number that sim_pin_line returns. get_pin sets an entry when a part claims
// the line, which is how double wiring is found.
std::vector<bool> used_lines(GPIO_PORT0_LINES, false);
bool uart_taken = false;

// Carries the parsed tree and the caller's error buffer through the helpers. path and err are
// borrowed from sim_wiring_load's arguments, and that function also frees doc.
struct doc_t {
    yaml_document_t doc;
    const char *path;
    char *err;
    size_t err_len;
};

bool fail(doc_t &d, const yaml_node_t *n, const char *fmt, ...) {
    char msg[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);
    // The message quotes the file's text, and a scalar may hold line breaks
    // and other control bytes: the report stays one line.
    for (char *c = msg; *c; ++c) {
        // The cast matters where char is signed: without it the bytes of UTF-8 text would be
        // negative, count as below 0x20 and turn into question marks.
        if ((unsigned char)*c < 0x20 || *c == 0x7f) {
            *c = '?';
        }
    }
    snprintf(d.err, d.err_len, "%s:%lu: %s", d.path, n ? (unsigned long)n->start_mark.line + 1 : 1UL, msg);
    return false;
}

// A missing node, a list and a mapping all give an empty string, so callers can pass the result of
// lookup straight in. Where absence must differ from an empty value, they test the node itself.
std::string scalar(const yaml_node_t *n) {
    if (!n || n->type != YAML_SCALAR_NODE) {
        return "";
    }
    return std::string((const char *)n->data.scalar.value, n->data.scalar.length);
}

// The caller must have checked that map is a mapping node, because the pairs are read without
// looking at the type. With a duplicated key the first one wins.
const yaml_node_t *lookup(doc_t &d, const yaml_node_t *map, const char *key) {
    for (yaml_node_pair_t *p = map->data.mapping.pairs.start; p < map->data.mapping.pairs.top; ++p) {
        yaml_node_t *k = yaml_document_get_node(&d.doc, p->key);
        if (scalar(k) == key) {
            return yaml_document_get_node(&d.doc, p->value);
        }
    }
    return nullptr;
}

// Accepts a number only if the whole string is used up. Base 0 lets the prefix choose the
// notation: "0x50" gives 80, "010" is octal and gives 8, and "8k" is refused because of the k.
// *out is left alone on failure.
bool to_int(const std::string &s, long *out) {
    if (s.empty()) {
        // strtol would turn an empty string into 0 with nothing left over, which would pass as a
        // valid number.
        return false;
    }
    // strtol sets errno on overflow but never clears it, so an old error would otherwise reject a
    // good number.
    errno = 0;
    char *end = nullptr;
    long v = strtol(s.c_str(), &end, 0);
    if (errno || *end) {
        return false;
    }
    *out = v;
    return true;
}

// The default is not checked against lo and hi. A caller can therefore pass a value outside the
// range to learn that the key was absent, as the sensor address does with -1.
bool get_int(doc_t &d, const yaml_node_t *part, const char *key, long lo, long hi, long def, long *out) {
    const yaml_node_t *n = lookup(d, part, key);
    if (!n) {
        *out = def;
        return true;
    }
    if (!to_int(scalar(n), out) || *out < lo || *out > hi) {
        return fail(d, n, "%s must be a number from %ld to %ld", key, lo, hi);
    }
    return true;
}

bool get_pin(doc_t &d, const yaml_node_t *part, const char *key, bool required, int *line) {
    const yaml_node_t *n = lookup(d, part, key);
    if (!n) {
        *line = -1;
        return required ? fail(d, part, "this part needs %s", key) : true;
    }
    *line = sim_pin_line(scalar(n));
    if (*line < 0) {
        return fail(d, n, "unknown pin '%s' (use GP0..GP28, A0..A2, LED or P_00..P_29)", scalar(n).c_str());
    }
    if (used_lines[*line]) {
        return fail(d, n, "pin '%s' is already wired to another part", scalar(n).c_str());
    }
    used_lines[*line] = true;
    return true;
}

// Turns a misspelt setting into an error instead of letting it be ignored. A key that is not a
// scalar reads as an empty string and is refused too.
bool check_keys(doc_t &d, const yaml_node_t *part, std::initializer_list<const char *> allowed) {
    for (yaml_node_pair_t *p = part->data.mapping.pairs.start; p < part->data.mapping.pairs.top; ++p) {
        yaml_node_t *k = yaml_document_get_node(&d.doc, p->key);
        std::string ks = scalar(k);
        bool ok = ks == "type" || ks == "name";
        for (const char *a : allowed) {
            ok |= ks == a;
        }
        if (!ok) {
            return fail(d, k, "unknown setting '%s' for this part", ks.c_str());
        }
    }
    return true;
}

// Body of the detached thread that feeds bytes from the pseudo-terminal into the UART. It never
// returns. An interrupted read is retried at once, while end of file or another error waits 20 ms
// so the loop does not spin.
void pty_reader() {
    uint8_t buf[256];
    for (;;) {
        ssize_t n = read(pty_master, buf, sizeof(buf));
        if (n > 0) {
            rtos_uart_receive(buf, (size_t)n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // The other end closed: wait for it to reopen.
            usleep(20000);
        }
    }
}

// The three uart part types all install a transmit sink on the same UART, so whichever comes first
// in the file takes it and a second one is refused.
bool take_uart(doc_t &d, const yaml_node_t *part) {
    if (uart_taken) {
        return fail(d, part, "UART0 is already wired to another part");
    }
    uart_taken = true;
    return true;
}

// A part without a bus setting lands on I2C0. That default matches the first test, so n is not
// null when the error is reported.
bool bus_of(doc_t &d, const yaml_node_t *part, unsigned *bus) {
    const yaml_node_t *n = lookup(d, part, "bus");
    std::string b = n ? scalar(n) : "I2C0";
    if (b == "I2C0" || b == "I2C" || b == "0") {
        *bus = 0;
    } else if (b == "I2C1" || b == "1") {
        *bus = 1;
    } else {
        return fail(d, n, "bus must be I2C0 or I2C1");
    }
    return true;
}

bool attach_i2c(doc_t &d, const yaml_node_t *part, unsigned bus, long addr, rtos_i2c_target *t) {
    if (!rtos_i2c_attach(bus, (uint16_t)addr, t)) {
        return fail(d, part, "address 0x%02lx on I2C%u is already taken", addr, bus);
    }
    return true;
}

// Checks one list entry and attaches the part it describes, choosing the branch by type. The ||
// chains stop at the first failure, so just one reason reaches the error buffer. A new part type
// needs its own branch here with its own check_keys list.
bool add_part(doc_t &d, const yaml_node_t *part) {
    if (part->type != YAML_MAPPING_NODE) {
        return fail(d, part, "each part must be a mapping with a type");
    }
    std::string type = scalar(lookup(d, part, "type"));
    const yaml_node_t *name_node = lookup(d, part, "name");
    std::string name = scalar(name_node);
    if (type == "button" || type == "switch") {
        if (!check_keys(d, part, {"pin", "active", "level"})) {
            return false;
        }
        int line;
        if (!get_pin(d, part, "pin", true, &line)) {
            return false;
        }
        const yaml_node_t *act = lookup(d, part, "active");
        std::string a = act ? scalar(act) : "low";
        if (a != "low" && a != "high") {
            return fail(d, act, "active must be low or high");
        }
        // Stays -1 for a button; for a switch get_int replaces it with 0 or 1, and 0 is the
        // default.
        long level = -1;
        if (type == "switch" && !get_int(d, part, "level", 0, 1, 0, &level)) {
            return false;
        }
        // An unnamed button or switch is called by its pin as spelt in the file, such as "GP2".
        buttons.push_back({name.empty() ? scalar(lookup(d, part, "pin")) : name, line, a == "low", type == "switch"});
        // A switch holds a level from the start, so its line is driven now. A button's line is not
        // driven here.
        if (type == "switch") {
            rtos_gpio_drive((unsigned)line, (int)level);
        }
        return true;
    }
    if (type == "led") {
        int line;
        // Nothing is attached for an LED; the entry checks the pin and reserves its line against
        // other parts.
        return check_keys(d, part, {"pin"}) && get_pin(d, part, "pin", true, &line);
    }
    // The default name uses the number of encoders before this one, named or not: the first is
    // "encoder0", the next "encoder1".
    if (type == "encoder") {
        int a, b;
        if (!check_keys(d, part, {"pin_a", "pin_b"}) || !get_pin(d, part, "pin_a", true, &a) ||
            !get_pin(d, part, "pin_b", true, &b)) {
            return false;
        }
        // At rest both contacts are open (the pull-ups read 1 1) on a detent.
        encoders.push_back({name.empty() ? "encoder" + std::to_string(encoders.size()) : name, a, b, 0});
        return true;
    }
    if (type == "eeprom" || type == "sensor") {
        unsigned bus = 0;
        long addr = 0, size = 0, page = 0;
        // An eeprom falls back to address 0x50. A sensor has no usual address, so its default of
        // -1, which the file itself cannot supply, marks the setting as missing for the test
        // below.
        if (!bus_of(d, part, &bus) || !get_int(d, part, "address", 0, 0x7F, type == "eeprom" ? 0x50 : -1, &addr)) {
            return false;
        }
        if (addr < 0) {
            return fail(d, part, "this part needs an address");
        }
        if (type == "eeprom") {
            if (!check_keys(d, part, {"bus", "address", "size", "page", "file"}) ||
                !get_int(d, part, "size", 128, 65536, 256, &size) || !get_int(d, part, "page", 1, 256, 8, &page)) {
                return false;
            }
            auto *chip = new sim_eeprom((size_t)size, (size_t)page);
            const yaml_node_t *file = lookup(d, part, "file");
            std::string why;
            // Without a file setting open is not called. If it fails, the chip can be deleted
            // because the bus has not been given the pointer yet.
            if (file && !chip->open(scalar(file), &why)) {
                delete chip;
                return fail(d, file, "%s", why.c_str());
            }
            return attach_i2c(d, part, bus, addr, chip);
        }
        if (!check_keys(d, part, {"bus", "address", "registers", "stretch"})) {
            return false;
        }
        // Registers the file does not list stay 0. The pair {0x0F: 0x33} stores 51 at index 15,
        // and a register listed twice keeps the last value.
        std::vector<uint8_t> image(256, 0);
        const yaml_node_t *regs = lookup(d, part, "registers");
        if (regs) {
            if (regs->type != YAML_MAPPING_NODE) {
                return fail(d, regs, "registers must map register numbers to byte values");
            }
            for (yaml_node_pair_t *p = regs->data.mapping.pairs.start; p < regs->data.mapping.pairs.top; ++p) {
                yaml_node_t *k = yaml_document_get_node(&d.doc, p->key);
                yaml_node_t *v = yaml_document_get_node(&d.doc, p->value);
                long r, val;
                if (!to_int(scalar(k), &r) || r < 0 || r > 255) {
                    return fail(d, k, "a register number must be 0 to 255");
                }
                if (!to_int(scalar(v), &val) || val < 0 || val > 255) {
                    return fail(d, v, "a register value must be 0 to 255");
                }
                image[(size_t)r] = (uint8_t)val;
            }
        }
        const yaml_node_t *st = lookup(d, part, "stretch");
        // Only the literal words count, so other YAML spellings such as yes or on are refused.
        std::string s = st ? scalar(st) : "false";
        if (s != "true" && s != "false") {
            return fail(d, st, "stretch must be true or false");
        }
        return attach_i2c(d, part, bus, addr, new sim_register_device(image, s == "true"));
    }
    if (type == "spi_loopback" || type == "sdcard") {
        int cs;
        long version = 2;
        // The chip select is required for a card but optional for the loopback, which then gets
        // -1.
        if (!check_keys(d, part, {"cs", "image", "version"}) || !get_pin(d, part, "cs", type == "sdcard", &cs) ||
            !get_int(d, part, "version", 1, 2, 2, &version)) {
            return false;
        }
        if (type == "spi_loopback") {
            rtos_spi_attach(new sim_spi_loopback(cs));
            return true;
        }
        const yaml_node_t *img = lookup(d, part, "image");
        if (!img) {
            return fail(d, part, "an sdcard needs an image file");
        }
        auto *card = new sim_sd_card(cs, (int)version);
        std::string why;
        // The image is opened before the card is attached, so a failed open can delete the card
        // without leaving the SPI side a dangling pointer.
        if (!card->open(scalar(img), &why)) {
            delete card;
            return fail(d, img, "%s", why.c_str());
        }
        rtos_spi_attach(card);
        return true;
    }
    if (type == "uart_loopback") {
        if (!check_keys(d, part, {}) || !take_uart(d, part)) {
            return false;
        }
        // Each byte sent goes straight back in as a received byte, within the call that sends it.
        rtos_uart_set_tx_sink([](uint8_t b) { rtos_uart_receive(&b, 1); });
        return true;
    }
    if (type == "uart_control") {
        if (!check_keys(d, part, {}) || !take_uart(d, part)) {
            return false;
        }
        uart_control = true;
        // Sent bytes collect in uart_captured until sim_uart_take removes them; the flag above is
        // what sim_uart_to_control reports.
        rtos_uart_set_tx_sink(sim_uart_capture);
        return true;
    }
    if (type == "uart_pty") {
        if (!check_keys(d, part, {"link"}) || !take_uart(d, part)) {
            return false;
        }
        int slave = -1;
        char name[256];
        if (openpty(&pty_master, &slave, name, nullptr, nullptr) != 0) {
            return fail(d, part, "cannot open a pseudo-terminal: %s", strerror(errno));
        }
        // Keep the slave open so the line stays up between clients.
        struct termios tio;
        // Raw mode stops the terminal layer from echoing input, translating line ends and holding
        // bytes back until a full line arrives, so binary data passes unchanged.
        if (tcgetattr(slave, &tio) == 0) {
            cfmakeraw(&tio);
            (void)tcsetattr(slave, TCSANOW, &tio);
        }
        const yaml_node_t *link = lookup(d, part, "link");
        if (link) {
            std::string l = scalar(link);
            // symlink fails if the name exists, so a link left by an earlier run has to go first.
            // The result is ignored because usually there is nothing to remove.
            unlink(l.c_str());
            if (symlink(name, l.c_str()) != 0) {
                return fail(d, link, "cannot link %s to %s: %s", l.c_str(), name, strerror(errno));
            }
        }
        fprintf(stderr, "kestrel: UART0 is on %s\n", name);
        rtos_uart_set_tx_sink([](uint8_t b) { (void)!write(pty_master, &b, 1); });
        // Started last, once pty_master is valid and no failing step remains. It is detached
        // because pty_reader never ends and could not be joined.
        std::thread(pty_reader).detach();
        return true;
    }
    if (type == "display") {
        // An SPI panel is selected by its chip-select line and told commands from
        // data by its D/C line; an I2C panel answers at its bus address.
        int cs = -1, dc = -1;
        unsigned bus = 0;
        long addr = 0;
        // E-paper panels add a BUSY output and the time an update takes.
        int busy = -1;
        long refresh_ms = 0;
        // All the wiring settings are optional at this point, since which ones are needed depends
        // on the model. Absent pins stay -1, and the attach functions below report a refusal
        // through why.
        if (!check_keys(d, part, {"model", "cs", "dc", "bus", "address", "busy", "refresh_ms"}) ||
            !get_pin(d, part, "cs", false, &cs) || !get_pin(d, part, "dc", false, &dc) || !bus_of(d, part, &bus) ||
            !get_int(d, part, "address", 0, 0x7F, 0x3C, &addr) || !get_pin(d, part, "busy", false, &busy) ||
            !get_int(d, part, "refresh_ms", 0, 600000, 50, &refresh_ms)) {
            return false;
        }
        const yaml_node_t *model = lookup(d, part, "model");
        if (!model) {
            return fail(d, part, "a display needs a model");
        }
        std::string why;
        // Slow panels get the busy line and refresh time but no bus or address; other models get
        // the bus and address instead.
        if (sim_slow_panel_model(scalar(model))) {
            if (!sim_slow_panel_attach(scalar(model), cs, dc, busy, (unsigned)refresh_ms, &why)) {
                return fail(d, model, "%s", why.c_str());
            }
            return true;
        }
        if (!sim_panel_attach(scalar(model), cs, dc, bus, (uint16_t)addr, &why)) {
            return fail(d, model, "%s", why.c_str());
        }
        return true;
    }
    // An entry with no type also ends here, with an empty name in the message.
    return fail(d, part, "unknown part type '%s'", type.c_str());
}

}  // namespace

// Turns a pin name into its GPIO line, or -1 if the name is unknown. Matching is case-sensitive.
int sim_pin_line(const std::string &n) {
    static const std::map<std::string, int> aliases = {
        {"LED", 25}, {"LED0", 25}, {"A0", 26}, {"A1", 27}, {"A2", 28}, {"GP26_A0", 26}, {"GP27_A1", 27}, {"GP28_A2", 28}};
    auto it = aliases.find(n);
    if (it != aliases.end()) {
        return it->second;
    }
    long v;
    if (n.rfind("GP", 0) == 0 && to_int(n.substr(2), &v) && v >= 0 && v <= 28 && (v <= 22 || v >= 26) &&
        n.size() <= 4) {
        return (int)v;
    }
    if (n.rfind("P_", 0) == 0 && n.size() == 4 && to_int(n.substr(2), &v) && v >= 0 && v < 30) {
        return (int)v;
    }
    return -1;
}

std::vector<sim_button_t> &sim_buttons() { return buttons; }
std::vector<sim_encoder_t> &sim_encoders() { return encoders; }
bool sim_uart_to_control() { return uart_control; }

// Once 65536 bytes are waiting, new ones are dropped and the oldest are kept.
void sim_uart_capture(uint8_t byte) {
    std::lock_guard<std::mutex> lk(uart_lock);
    if (uart_captured.size() < 65536) {
        uart_captured.push_back((char)byte);
    }
}

// Copying and erasing happen under one lock, so no byte is lost or handed out twice. substr stops
// at the end of the buffer, so max may exceed what is there, and an empty buffer gives an empty
// string.
std::string sim_uart_take(size_t max) {
    std::lock_guard<std::mutex> lk(uart_lock);
    std::string s = uart_captured.substr(0, max);
    uart_captured.erase(0, s.size());
    return s;
}

// The count may have grown by the time the caller uses it, as the lock is released on return.
size_t sim_uart_captured() {
    std::lock_guard<std::mutex> lk(uart_lock);
    return uart_captured.size();
}

// Drops the claims on pins and the UART so that a later load can wire them again. It changes only
// the records in this file and calls nothing in the rtos layer.
void sim_wiring_forget(void) {
    buttons.clear();
    encoders.clear();
    used_lines.assign(GPIO_PORT0_LINES, false);
    uart_taken = false;
    uart_control = false;
}

// Reads the whole document into memory first, then adds the parts in file order and stops at the
// first bad one. Parts added before the error stay attached. err is written only when the result
// is false.
bool sim_wiring_load(const char *path, char *err, size_t err_len) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        snprintf(err, err_len, "cannot open wiring file %s: %s", path, strerror(errno));
        return false;
    }
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_file(&parser, f);
    doc_t d{{}, path, err, err_len};
    bool ok = yaml_parser_load(&parser, &d.doc) != 0;
    if (!ok) {
        // The problem and its position must be read before yaml_parser_delete, which wipes the
        // parser.
        snprintf(err, err_len, "%s:%lu: %s", path, (unsigned long)parser.problem_mark.line + 1,
                 parser.problem ? parser.problem : "not a YAML document");
        yaml_parser_delete(&parser);
        fclose(f);
        return false;
    }
    // The loaded document owns its nodes, so the parser and the file can be released before the
    // tree is walked.
    yaml_parser_delete(&parser);
    fclose(f);
    yaml_node_t *root = yaml_document_get_root_node(&d.doc);
    if (!root) {
        ok = true;  // an empty file attaches nothing
    } else if (root->type != YAML_MAPPING_NODE) {
        ok = fail(d, root, "the wiring file must be a mapping with a 'parts' list");
    } else {
        const yaml_node_t *parts = lookup(d, root, "parts");
        if (!parts || parts->type != YAML_SEQUENCE_NODE) {
            // If the key is missing there is no node to point at, so the error gives the line of
            // the root mapping.
            ok = fail(d, parts ? parts : root, "'parts' must be a list of parts");
        } else {
            for (yaml_node_item_t *it = parts->data.sequence.items.start; ok && it < parts->data.sequence.items.top;
                 ++it) {
                ok = add_part(d, yaml_document_get_node(&d.doc, *it));
            }
        }
    }
    // Must come after the last add_part, as the nodes belong to the document. Error text is
    // already copied into err by then.
    yaml_document_delete(&d.doc);
    return ok;
}
