/* What the BIOS-call guest program and its host test agree on. */
#ifndef HLE_EVENTS_H
#define HLE_EVENTS_H

#define HLE_SHELL_ADDR 0x80030000u
#define HLE_EVENT_TABLE 0x80008000u
#define HLE_EVENTS 4
#define HLE_POLLS 1000
/* The program's own kernel answers every B0 call with this plus the function number. */
#define HLE_KERNEL_ANSWER 0x4B00u

/* Result slots. */
#define HLE_R_SHELL_FIRST 0
#define HLE_R_SHELL_SECOND 1
#define HLE_R_OPEN 2 /* four handles, then the fifth OpenEvent */
#define HLE_R_ENABLE 7
#define HLE_R_DELIVER 8
#define HLE_R_TEST_READY 9
#define HLE_R_TEST_AGAIN 10
#define HLE_R_HANDLER_RUNS 11
#define HLE_R_POLL_SUM 12
#define HLE_R_COUNT 13

#endif
