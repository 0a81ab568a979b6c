// The board module: the board's pin names and its bus singletons.
#pragma once

#include "py/obj.h"

// The board's globals (defined by the board's pin table).
extern const vr_obj_dict_t board_module_globals;

// The board's buses, each built once on first use and the same object after
// that (a library may hold its lock). They live outside the Python heap.
vr_obj_t common_hal_board_create_i2c0(void);
vr_obj_t common_hal_board_create_i2c1(void);
vr_obj_t common_hal_board_create_spi(void);
vr_obj_t common_hal_board_create_uart(void);

// Called by the run loop after every interpreter run: releases bus locks a
// finished program left behind and empties the UART's receive queue.
void reset_board_buses(void);
