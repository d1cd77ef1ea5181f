/* The C suite as a guest program: results into the result block. */
#include "c_suite.h"
#include "guest_abi.h"

int main(void) {
    unsigned *block = (unsigned *)GUEST_RESULT_ADDR;
    block[GUEST_RESULT_COUNT] = guest_suite_run(block + GUEST_RESULT_FIRST);
    return 0x600D;
}
