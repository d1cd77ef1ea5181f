/* The GTE from the guest's C programs: coprocessor 2 switched on, an
   identity camera with a screen offset and projection distance, and RTPT
   over three vertices at one depth. */
#ifndef VX_GTE_C_H
#define VX_GTE_C_H

#define GTE_CTC2(value, reg) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop" : : "r"(value))

/* Coprocessor 2 usable, no rotation and no translation; screen x = ofx + X *
   h / Z and y = ofy + Y * h / Z (offsets in 16.16). */
static inline void gte_identity_camera(int ofx, int ofy, int h) {
    unsigned sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr |= 0x40000000;
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr));
    GTE_CTC2(0x1000, 0);
    GTE_CTC2(0, 1);
    GTE_CTC2(0x1000, 2);
    GTE_CTC2(0, 3);
    GTE_CTC2(0x1000, 4);
    GTE_CTC2(0, 5);
    GTE_CTC2(0, 6);
    GTE_CTC2(0, 7);
    GTE_CTC2(ofx, 24);
    GTE_CTC2(ofy, 25);
    GTE_CTC2(h, 26);
}

/* Projects three vertices at one depth with RTPT. Not inlined: the return
   address the GTE records with each vertex is then the same every frame. */
static __attribute__((noinline)) void gte_project3(unsigned v0, unsigned v1, unsigned v2, int z, unsigned sxy[3]) {
    unsigned s0, s1, s2;
    __asm__ volatile(
        "mtc2 %3, $0\n\tmtc2 %6, $1\n\tmtc2 %4, $2\n\tmtc2 %6, $3\n\tmtc2 %5, $4\n\tmtc2 %6, $5\n\t"
        "nop\n\tnop\n\t.word 0x4A280030\n\tnop\n\tnop\n\t"
        "mfc2 %0, $12\n\tmfc2 %1, $13\n\tmfc2 %2, $14\n\tnop"
        : "=&r"(s0), "=&r"(s1), "=&r"(s2)
        : "r"(v0), "r"(v1), "r"(v2), "r"(z));
    sxy[0] = s0, sxy[1] = s1, sxy[2] = s2;
}

#endif
