/* The Cortex-M33 board's memory: the image in the first 1.5 MiB of the code
   memory (the flash chip's code partition; the NVM and drive partitions follow
   it), static data in RAM capped at the RP2350's 520 KB, the rest of that RAM
   left to the port allocator. Secure aliases: the processor boots secure. */
MEMORY
{
  FLASH (rx) : ORIGIN = 0x10000000, LENGTH = 0x180000
  RAM (rwx)  : ORIGIN = 0x38000000, LENGTH = 0x82000
}

/* The main thread's stack and the C library's heap (the RTOS heap the port
   allocator falls back on). */
M33_MAIN_STACK_SIZE = 24K;
M33_C_HEAP_SIZE = 8K;

ENTRY(Reset_Handler)

SECTIONS
{
  .vectors : ALIGN(256) { KEEP(*(.vectors)) } > FLASH

  .text : ALIGN(4)
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    KEEP(*(.init)) KEEP(*(.fini))
  } > FLASH

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
  .ARM.exidx : { __exidx_start = .; *(.ARM.exidx* .gnu.linkonce.armexidx.*) __exidx_end = .; } > FLASH

  .init_array : ALIGN(4)
  {
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > FLASH

  .data : ALIGN(8)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(8);
    __data_end = .;
  } > RAM AT > FLASH
  __data_load = LOADADDR(.data);
  __image_end = LOADADDR(.data) + SIZEOF(.data);

  .bss (NOLOAD) : ALIGN(8)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(8);
    __bss_end = .;
  } > RAM

  /* Kept across a reset: the emulator, as the board, leaves RAM as it was. */
  .noinit (NOLOAD) : ALIGN(8) { *(.noinit .noinit.*) } > RAM

  .heap (NOLOAD) : ALIGN(8)
  {
    __heap_start = .;
    . += M33_C_HEAP_SIZE;
    __heap_end = .;
  } > RAM

  .stack (NOLOAD) : ALIGN(8)
  {
    __stack_bottom = .;
    . += M33_MAIN_STACK_SIZE;
    __stack_top = .;
  } > RAM

  __static_ram_end = ALIGN(16);
  __ram_end = ORIGIN(RAM) + LENGTH(RAM);
}
