// Reset, the vector table and the fault handlers of the Cortex-M33 board.
//
// The reset handler turns on the FPU (the firmware is built for the hard-float
// ABI, so the first floating-point instruction would fault otherwise), copies
// the initialised data from the image, clears the rest, runs the static
// constructors, brings up the clock, the console and the flash chip, and calls
// the firmware's app_main on the main stack.
#include <cstring>

#include "rtos-m33/an505.h"
#include "rtos-m33/board.h"
#include "rtos/zephyr_shim.h"

using namespace an505;

extern "C" {
// Room for the report of a fault (printk and the C library's formatting); the
// handlers below give it as their stack.
[[gnu::used, gnu::aligned(8)]] uint8_t m33_fault_stack[2048];
extern uint8_t __data_start[], __data_end[], __data_load[];
extern uint8_t __bss_start[], __bss_end[];
extern uint8_t __stack_bottom[], __stack_top[];
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);
[[noreturn]] void Reset_Handler(void);
void SysTick_Handler(void);
void Uart_Handler(void);
}

namespace {

[[noreturn]] void fatal_fault(const char *what, const uint32_t *frame) {
    printk("FATAL: %s: CFSR %08lx HFSR %08lx MMFAR %08lx BFAR %08lx\n", what, (unsigned long)reg(SCB_CFSR),
           (unsigned long)reg(SCB_HFSR), (unsigned long)reg(SCB_MMFAR), (unsigned long)reg(SCB_BFAR));
    if (frame) {
        printk("FATAL: pc %08lx lr %08lx sp %08lx\n", (unsigned long)frame[6], (unsigned long)frame[5],
               (unsigned long)(uintptr_t)frame);
    }
    // Under the emulator a fault ends the run with a verdict rather than the
    // board's reset into safe mode, which would only hide it.
    m33_semihost_exit(3);
}

extern "C" [[gnu::used]] void fault_with_frame(const uint32_t *frame, uint32_t kind) {
    static const char *const names[] = {"hard fault", "memory management fault", "bus fault", "usage fault",
                                        "secure fault", "unexpected interrupt"};
    fatal_fault(names[kind < 6 ? kind : 5], frame);
}

// Finds the frame the processor stacked (main or process stack, by EXC_RETURN)
// and reports from a stack of its own: a fault for stack overflow comes with
// the main stack at its limit.
#define FAULT_ENTRY(name, kind)                                   \
    extern "C" [[gnu::naked]] void name(void) {                   \
        __asm__ volatile("movs r0, #0\n"                          \
                         "msr msplim, r0\n"                       \
                         "tst lr, #4\n"                           \
                         "ite eq\n"                               \
                         "mrseq r0, msp\n"                        \
                         "mrsne r0, psp\n"                        \
                         "ldr r1, =m33_fault_stack + 2048\n"      \
                         "mov sp, r1\n"                           \
                         "movs r1, #" #kind "\n"                  \
                         "b fault_with_frame\n");                 \
    }
static_assert(sizeof(m33_fault_stack) == 2048, "the handlers above start at its top");
FAULT_ENTRY(HardFault_Handler, 0)
FAULT_ENTRY(MemManage_Handler, 1)
FAULT_ENTRY(BusFault_Handler, 2)
FAULT_ENTRY(UsageFault_Handler, 3)
FAULT_ENTRY(SecureFault_Handler, 4)
FAULT_ENTRY(Default_Handler, 5)

typedef void (*vector_t)(void);
constexpr unsigned N_EXTERNAL = 48;

struct vector_table_t {
    void *initial_sp;
    vector_t exceptions[15];
    vector_t external[N_EXTERNAL];
};

constexpr vector_table_t make_vectors() {
    vector_table_t v{};
    v.initial_sp = __stack_top;
    v.exceptions[0] = Reset_Handler;
    v.exceptions[1] = Default_Handler;  // NMI
    v.exceptions[2] = HardFault_Handler;
    v.exceptions[3] = MemManage_Handler;
    v.exceptions[4] = BusFault_Handler;
    v.exceptions[5] = UsageFault_Handler;
    v.exceptions[6] = SecureFault_Handler;
    for (unsigned i = 7; i < 14; ++i) {
        v.exceptions[i] = Default_Handler;  // reserved, SVCall, debug monitor, PendSV
    }
    v.exceptions[14] = SysTick_Handler;
    for (unsigned i = 0; i < N_EXTERNAL; ++i) {
        v.external[i] = (i >= UART_IRQ_FIRST && i <= UART_IRQ_LAST) ? Uart_Handler : Default_Handler;
    }
    return v;
}

}  // namespace

// The table's alignment follows from its size (64 entries: 256 bytes).
[[gnu::section(".vectors"), gnu::used]] constinit const vector_table_t vector_table = make_vectors();

void m33_wait_for_interrupt(void) {
    // WFI wakes for a pending interrupt even while PRIMASK masks it; letting
    // PRIMASK go for a moment lets that interrupt run before we look again.
    __asm__ volatile("dsb\n wfi\n cpsie i\n isb\n cpsid i\n" ::: "memory");
}

extern "C" [[noreturn]] void Reset_Handler(void) {
    // A C stack that outgrows its area faults (stack-limit check of Armv8-M)
    // instead of running over the C library's heap below it.
    __asm__ volatile("msr msplim, %0" ::"r"(__stack_bottom));
    // The FPU: full access for CP10 and CP11.
    reg(SCB_CPACR) |= 0xFu << 20;
    __asm__ volatile("dsb\n isb\n" ::: "memory");
    memcpy(__data_start, __data_load, (size_t)(__data_end - __data_start));
    memset(__bss_start, 0, (size_t)(__bss_end - __bss_start));
    // Faults get their own handlers instead of escalating to a hard fault.
    reg(SCB_SHCSR) |= (1u << 16) | (1u << 17) | (1u << 18) | (1u << 19);
    for (void (**f)(void) = __init_array_start; f < __init_array_end; ++f) {
        (*f)();
    }
    m33_flash_init();
    m33_uart_init();
    m33_clock_init();
    if (!m33_nlr_check()) {
        m33_semihost_exit(4);
    }
    __asm__ volatile("cpsie i" ::: "memory");
    int status = app_main();
    m33_semihost_exit(status);
}
