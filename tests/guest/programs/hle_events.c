/* BIOS calls the way a game makes them: the shell entry called twice, then the
   kernel's event calls through the B0 vector on the program's own event
   table. The program installs its own B0 kernel, which answers every call with
   HLE_KERNEL_ANSWER + function, so the host test can tell who answered. */
#include "guest_abi.h"
#include "hle_events.h"

/* B0 call stubs: t1 carries the function number, the vector returns to ra. */
#define B0_STUB(name, fn)                                                                          \
    __asm__(".text\n.set noreorder\n.globl " #name "\n" #name ":\n li $t2, 0xB0\n jr $t2\n li $t1, " \
            #fn "\n.set reorder\n");
B0_STUB(deliver_event, 0x07)
B0_STUB(open_event, 0x08)
B0_STUB(test_event, 0x0B)
B0_STUB(enable_event, 0x0C)

unsigned deliver_event(unsigned cls, unsigned spec);
unsigned open_event(unsigned cls, unsigned spec, unsigned mode, unsigned handler);
unsigned test_event(unsigned handle);
unsigned enable_event(unsigned handle);

/* The program's own kernel for B0. */
__asm__(".text\n.set noreorder\n.globl own_b0\nown_b0:\n jr $ra\n addiu $v0, $t1, 0x4B00\n.set reorder\n");
void own_b0(void);

static volatile unsigned handler_runs;
static void on_event(void) { ++handler_runs; }

int main(void) {
    volatile unsigned *results = (volatile unsigned *)GUEST_RESULT_ADDR + GUEST_RESULT_FIRST;
    volatile unsigned *kernel = (volatile unsigned *)0x80000000u;
    volatile unsigned *table = (volatile unsigned *)HLE_EVENT_TABLE;
    unsigned (*shell)(void) = (unsigned (*)(void))HLE_SHELL_ADDR;
    unsigned handles[HLE_EVENTS];
    unsigned i, sum = 0;
    const unsigned target = (unsigned)own_b0;

    /* lui t0, hi; addiu t0, t0, lo; jr t0; nop */
    kernel[0xB0 / 4] = 0x3C080000u | ((target + 0x8000u) >> 16);
    kernel[0xB4 / 4] = 0x25080000u | (target & 0xFFFFu);
    kernel[0xB8 / 4] = 0x01000008u;
    kernel[0xBC / 4] = 0;
    kernel[0x120 / 4] = HLE_EVENT_TABLE;
    kernel[0x124 / 4] = HLE_EVENTS * 28;
    for (i = 0; i < HLE_EVENTS * 7; ++i) table[i] = 0;

    results[HLE_R_SHELL_FIRST] = shell();
    results[HLE_R_SHELL_SECOND] = shell();
    for (i = 0; i < HLE_EVENTS - 1; ++i) handles[i] = open_event(0xF0000003u, 0x20, 0x2000, 0);
    handles[HLE_EVENTS - 1] = open_event(0xF0000009u, 0x4, 0x1000, (unsigned)on_event);
    for (i = 0; i < HLE_EVENTS; ++i) results[HLE_R_OPEN + i] = handles[i];
    results[HLE_R_OPEN + HLE_EVENTS] = open_event(1, 1, 0x2000, 0);
    results[HLE_R_ENABLE] = enable_event(handles[0]);
    enable_event(handles[HLE_EVENTS - 1]);
    results[HLE_R_DELIVER] = deliver_event(0xF0000003u, 0x20);
    results[HLE_R_TEST_READY] = test_event(handles[0]);
    results[HLE_R_TEST_AGAIN] = test_event(handles[0]);
    deliver_event(0xF0000009u, 0x4);
    results[HLE_R_HANDLER_RUNS] = handler_runs;
    for (i = 0; i < HLE_POLLS; ++i) sum += test_event(handles[1]);
    results[HLE_R_POLL_SUM] = sum;
    ((volatile unsigned *)GUEST_RESULT_ADDR)[GUEST_RESULT_COUNT] = HLE_R_COUNT;
    return 0x600D;
}
