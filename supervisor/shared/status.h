// The status indicator (the board's LED) and the status bar (the console's
// title line).
#pragma once

#include <cstdint>

constexpr uint32_t STATUS_GREEN = 0x003000;
constexpr uint32_t STATUS_RED = 0x300000;
constexpr uint32_t STATUS_YELLOW = 0x303000;
constexpr uint32_t STATUS_WHITE = 0x303030;
constexpr uint32_t STATUS_OFF = 0x000000;

void status_led_init(void);
void status_led_deinit(void);
void new_status_color(uint32_t rgb);
void set_status_brightness(uint8_t level);
uint8_t get_status_brightness(void);
uint8_t get_rgb_status_brightness(void);  // the stored supervisor.runtime value
constexpr uint32_t color_brightness(uint32_t color, uint8_t b) {
    return (((color >> 16 & 0xFF) * b / 255) << 16) | (((color >> 8 & 0xFF) * b / 255) << 8) |
           ((color & 0xFF) * b / 255);
}

void supervisor_status_bar_init(void);
void supervisor_status_bar_update(void);
void supervisor_status_bar_request_update(bool force);
void supervisor_status_bar_suspend(void);
void supervisor_status_bar_resume(void);
void supervisor_status_bar_clear(void);
bool supervisor_status_bar_get_console(void);
void supervisor_status_bar_set_console(bool on);
bool supervisor_status_bar_get_display(void);
void supervisor_status_bar_set_display(bool on);

// The text between the snake and the version (defined by the run loop).
struct vr_print_t;
void supervisor_execution_status(const vr_print_t *print);
