/* A small C workload built twice: for the guest by the cross compiler and for
   the host, so the two result lists can be compared word for word. */
#ifndef VX_GUEST_C_SUITE_H
#define VX_GUEST_C_SUITE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the results to out (at most 60 words) and returns how many. */
unsigned guest_suite_run(unsigned *out);

#ifdef __cplusplus
}
#endif

#endif
