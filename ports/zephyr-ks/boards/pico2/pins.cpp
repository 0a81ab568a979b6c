// The Raspberry Pi Pico 2's names for its pins and its buses.
#include "common-hal/microcontroller/Pin.h"
#include "py/runtime.h"
#include "shared-bindings/board/__init__.h"
#include "shared-bindings/busio/__init__.h"

namespace {

// The bus singletons: static records outside the heap, built on first use.
busio_i2c_obj_t i2c0_obj;
// Static storage starts zeroed, so until its first create call each record has a null device
// pointer and counts as deinited.
busio_i2c_obj_t i2c1_obj;
busio_spi_obj_t spi0_obj;
zephyr_serial_obj_t uart0_obj;
// Queue storage for the serial object, which keeps using it after construction, so it has to be
// static. At one byte per message, 128 bytes queue 128 received characters.
uint8_t uart0_rx_buffer[128];
// Each flag starts false, is set by the first create call and is not cleared again here, not even
// by reset_board_buses, so a built bus outlasts the program that asked for it.
bool i2c0_made, i2c1_made, spi0_made, uart0_made;

// The table below needs function objects, so each bus gets a wrapper without arguments that
// forwards to its create function.
vr_obj_t board_i2c0(void) { return common_hal_board_create_i2c0(); }
VR_DEFINE_CONST_FUN_OBJ_0(board_i2c0_obj, board_i2c0);
vr_obj_t board_i2c1(void) { return common_hal_board_create_i2c1(); }
VR_DEFINE_CONST_FUN_OBJ_0(board_i2c1_obj, board_i2c1);
vr_obj_t board_spi(void) { return common_hal_board_create_spi(); }
VR_DEFINE_CONST_FUN_OBJ_0(board_spi_obj, board_spi);
vr_obj_t board_uart(void) { return common_hal_board_create_uart(); }
VR_DEFINE_CONST_FUN_OBJ_0(board_uart_obj, board_uart);

// Pin names lead straight to pin records, while bus names lead to functions, so a script writes
// board.LED but board.I2C(). Aliases share one pointer: GP26_A0, GP26 and A0 are all &mcu_pins[26]
// and so the same object. The GP entries rely on mcu_pins being indexed by GP number; reordering
// that array would silently rename pins.
const vr_rom_map_elem_t board_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_board)},
    {VR_ROM_QSTR(VR_QSTR_board_id), VR_ROM_QSTR(VR_QSTR_raspberrypi_rpi_pico2_zephyr)},
    {VR_ROM_QSTR(VR_QSTR_GP0), VR_ROM_PTR(&mcu_pins[0])},
    {VR_ROM_QSTR(VR_QSTR_GP1), VR_ROM_PTR(&mcu_pins[1])},
    {VR_ROM_QSTR(VR_QSTR_GP2), VR_ROM_PTR(&mcu_pins[2])},
    {VR_ROM_QSTR(VR_QSTR_GP3), VR_ROM_PTR(&mcu_pins[3])},
    {VR_ROM_QSTR(VR_QSTR_GP4), VR_ROM_PTR(&mcu_pins[4])},
    {VR_ROM_QSTR(VR_QSTR_GP5), VR_ROM_PTR(&mcu_pins[5])},
    {VR_ROM_QSTR(VR_QSTR_GP6), VR_ROM_PTR(&mcu_pins[6])},
    {VR_ROM_QSTR(VR_QSTR_GP7), VR_ROM_PTR(&mcu_pins[7])},
    {VR_ROM_QSTR(VR_QSTR_GP8), VR_ROM_PTR(&mcu_pins[8])},
    {VR_ROM_QSTR(VR_QSTR_GP9), VR_ROM_PTR(&mcu_pins[9])},
    {VR_ROM_QSTR(VR_QSTR_GP10), VR_ROM_PTR(&mcu_pins[10])},
    {VR_ROM_QSTR(VR_QSTR_GP11), VR_ROM_PTR(&mcu_pins[11])},
    {VR_ROM_QSTR(VR_QSTR_GP12), VR_ROM_PTR(&mcu_pins[12])},
    {VR_ROM_QSTR(VR_QSTR_GP13), VR_ROM_PTR(&mcu_pins[13])},
    {VR_ROM_QSTR(VR_QSTR_GP14), VR_ROM_PTR(&mcu_pins[14])},
    {VR_ROM_QSTR(VR_QSTR_GP15), VR_ROM_PTR(&mcu_pins[15])},
    {VR_ROM_QSTR(VR_QSTR_GP16), VR_ROM_PTR(&mcu_pins[16])},
    {VR_ROM_QSTR(VR_QSTR_GP17), VR_ROM_PTR(&mcu_pins[17])},
    {VR_ROM_QSTR(VR_QSTR_GP18), VR_ROM_PTR(&mcu_pins[18])},
    {VR_ROM_QSTR(VR_QSTR_GP19), VR_ROM_PTR(&mcu_pins[19])},
    {VR_ROM_QSTR(VR_QSTR_GP20), VR_ROM_PTR(&mcu_pins[20])},
    {VR_ROM_QSTR(VR_QSTR_GP21), VR_ROM_PTR(&mcu_pins[21])},
    {VR_ROM_QSTR(VR_QSTR_GP22), VR_ROM_PTR(&mcu_pins[22])},
    {VR_ROM_QSTR(VR_QSTR_LED), VR_ROM_PTR(&mcu_pins[25])},
    {VR_ROM_QSTR(VR_QSTR_LED), VR_ROM_PTR(&mcu_pins[25])},
    {VR_ROM_QSTR(VR_QSTR_LED0), VR_ROM_PTR(&mcu_pins[25])},
    {VR_ROM_QSTR(VR_QSTR_GP26_A0), VR_ROM_PTR(&mcu_pins[26])},
    {VR_ROM_QSTR(VR_QSTR_GP26), VR_ROM_PTR(&mcu_pins[26])},
    {VR_ROM_QSTR(VR_QSTR_A0), VR_ROM_PTR(&mcu_pins[26])},
    {VR_ROM_QSTR(VR_QSTR_GP27_A1), VR_ROM_PTR(&mcu_pins[27])},
    {VR_ROM_QSTR(VR_QSTR_GP27), VR_ROM_PTR(&mcu_pins[27])},
    {VR_ROM_QSTR(VR_QSTR_A1), VR_ROM_PTR(&mcu_pins[27])},
    {VR_ROM_QSTR(VR_QSTR_GP28_A2), VR_ROM_PTR(&mcu_pins[28])},
    {VR_ROM_QSTR(VR_QSTR_GP28), VR_ROM_PTR(&mcu_pins[28])},
    {VR_ROM_QSTR(VR_QSTR_A2), VR_ROM_PTR(&mcu_pins[28])},
    {VR_ROM_QSTR(VR_QSTR_UART0), VR_ROM_PTR(&board_uart_obj)},
    {VR_ROM_QSTR(VR_QSTR_PICO_SERIAL), VR_ROM_PTR(&board_uart_obj)},
    {VR_ROM_QSTR(VR_QSTR_PICO_SERIAL0), VR_ROM_PTR(&board_uart_obj)},
    {VR_ROM_QSTR(VR_QSTR_UART), VR_ROM_PTR(&board_uart_obj)},
    {VR_ROM_QSTR(VR_QSTR_I2C0), VR_ROM_PTR(&board_i2c0_obj)},
    {VR_ROM_QSTR(VR_QSTR_PICO_I2C), VR_ROM_PTR(&board_i2c0_obj)},
    {VR_ROM_QSTR(VR_QSTR_PICO_I2C0), VR_ROM_PTR(&board_i2c0_obj)},
    {VR_ROM_QSTR(VR_QSTR_I2C1), VR_ROM_PTR(&board_i2c1_obj)},
    {VR_ROM_QSTR(VR_QSTR_PICO_I2C1), VR_ROM_PTR(&board_i2c1_obj)},
    // Beyond the board's own table: the usual I2C() name, and the SPI bus
    // (SPI0 on GP18 SCK, GP19 MOSI, GP16 MISO) for SD cards and displays.
    {VR_ROM_QSTR(VR_QSTR_I2C), VR_ROM_PTR(&board_i2c0_obj)},
    {VR_ROM_QSTR(VR_QSTR_SPI), VR_ROM_PTR(&board_spi_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(board_module_globals, board_globals_table);

// Hands out the same object on each call and builds it just once. Constructing again would
// initialise the mutex anew and drop a lock that a caller still holds. The flag alone decides,
// because deinit on an I2C bus releases nothing.
vr_obj_t common_hal_board_create_i2c0(void) {
    if (!i2c0_made) {
        common_hal_busio_i2c_construct_from_device(&i2c0_obj, &z_device_i2c0);
        i2c0_made = true;
    }
    return VR_OBJ_FROM_PTR(&i2c0_obj);
}

// Has its own record, flag and mutex, so a lock on I2C0 does not hold up I2C1.
vr_obj_t common_hal_board_create_i2c1(void) {
    if (!i2c1_made) {
        common_hal_busio_i2c_construct_from_device(&i2c1_obj, &z_device_i2c1);
        i2c1_made = true;
    }
    return VR_OBJ_FROM_PTR(&i2c1_obj);
}

// Building once also preserves the clock and mode: a second construction would put the bus back to
// 100000 Hz, mode 0, behind the back of a driver that had configured it.
vr_obj_t common_hal_board_create_spi(void) {
    if (!spi0_made) {
        common_hal_busio_spi_construct_from_device(&spi0_obj, &z_device_spi0);
        spi0_made = true;
    }
    return VR_OBJ_FROM_PTR(&spi0_obj);
}

// Unlike the other buses, the UART can really be shut down: its deinit clears the device pointer.
// The second test rebuilds it in that case, with an empty queue and unlimited time-outs.
vr_obj_t common_hal_board_create_uart(void) {
    if (!uart0_made || zephyr_serial_deinited(&uart0_obj)) {
        // zephyr_serial_construct leaves base alone, since usb_cdc.Serial shares that wrapper, so
        // the Python type has to be set here.
        uart0_obj.base.type = &busio_uart_type;
        zephyr_serial_construct(&uart0_obj, &z_device_uart0, sizeof(uart0_rx_buffer), uart0_rx_buffer);
        uart0_made = true;
    }
    return VR_OBJ_FROM_PTR(&uart0_obj);
}

// Brings the buses back to a neutral state between programs without rebuilding them. Buses that
// were not created are skipped, as their mutexes were never initialised. The SPI clock and mode
// stay as the last program left them; only the lock is released.
void reset_board_buses(void) {
    if (i2c0_made) {
        common_hal_busio_i2c_reset_lock(&i2c0_obj);
    }
    if (i2c1_made) {
        common_hal_busio_i2c_reset_lock(&i2c1_obj);
    }
    if (spi0_made) {
        common_hal_busio_spi_reset_lock(&spi0_obj);
    }
    // A deinited UART is left alone; the next create call gives it fresh settings anyway.
    if (uart0_made && !zephyr_serial_deinited(&uart0_obj)) {
        zephyr_serial_clear_rx_buffer(&uart0_obj);
        // A negative value becomes K_FOREVER, the value set at construction, so a time-out chosen
        // by one program does not carry over to the next.
        zephyr_serial_set_timeout(&uart0_obj, -1.0f);
        zephyr_serial_set_write_timeout(&uart0_obj, -1.0f);
    }
}
