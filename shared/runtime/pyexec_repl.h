// The two REPLs on top of the executor of shared/runtime/pyexec.h: the
// friendly REPL with the line editor, and the raw REPL with its raw-paste
// protocol for tools.
#pragma once

#include <cstdint>

enum pyexec_mode_kind_t : uint8_t {
    PYEXEC_MODE_FRIENDLY_REPL = 0,
    PYEXEC_MODE_RAW_REPL = 1,
};
extern pyexec_mode_kind_t pyexec_mode_kind;

constexpr uint16_t PYEXEC_RAW_PASTE_WINDOW = 128;

// Each returns a result code of shared/runtime/pyexec.h: one with the
// SYSTEM_EXIT or RELOAD flag, or 0 after switching mode.
int pyexec_friendly_repl(void);
int pyexec_raw_repl(void);

// "Brindle Kestrel <version> on <date>; Raspberry Pi Pico 2 with rp2350a"
const char *pyexec_banner(void);
constexpr const char *PYEXEC_BOARD_ID = "raspberrypi_rpi_pico2_zephyr";

// Installs the line editor as the reader of input().
void pyexec_install_readline(void);
