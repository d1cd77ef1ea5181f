/* The C suite as a program that ends: results into the result block, then the
   top-level code returns, with sp placed so that the exit trace's stack dump
   (which starts 64 bytes below sp) covers the result block. */
#include "c_suite.h"
#include "guest_abi.h"

int main(void) {
    unsigned *block = (unsigned *)GUEST_RESULT_ADDR;
    block[GUEST_RESULT_COUNT] = guest_suite_run(block + GUEST_RESULT_FIRST);
    block[GUEST_RESULT_RETURN] = 0x600D;
    block[GUEST_RESULT_STATUS] = GUEST_RESULT_DONE;
    __asm__ volatile("li $sp, %0\n\tli $ra, 0x600D\n\tjr $zero\n\tnop\n" : : "i"(GUEST_RESULT_ADDR + 64));
    for (;;) {
    }
}
