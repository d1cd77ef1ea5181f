/* Loops, calls, recursion, copies, sorting, switch tables, function pointers,
   multiply/divide and checksums in 32-bit arithmetic only, so that the guest
   and the host compute the same words. */
#include "c_suite.h"

typedef unsigned u32;
typedef int s32;
typedef unsigned short u16;
typedef signed char s8;
typedef unsigned char u8;

/* Deliberately without memory of earlier results, so fib(18) = 2584 costs thousands of nested
   calls. */
static u32 fib(u32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

/* Recursion inside an argument makes the stack depth depend on computed values; ackermann(2, 3) is
   9. */
static u32 ackermann(u32 m, u32 n) {
    if (m == 0) return n + 1;
    if (n == 0) return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

static void copy_bytes(u8 *dst, const u8 *src, u32 n) {
    while (n--) *dst++ = *src++;
}

static u32 crc32_bytes(const u8 *p, u32 n) {
    u32 crc = 0xFFFFFFFFu;
    for (u32 i = 0; i < n; ++i) {
        crc ^= p[i];
        /* 0u - (crc & 1u) is all ones or zero, so the polynomial is applied without a branch. */
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

static u32 adler32_bytes(const u8 *p, u32 n) {
    u32 a = 1, b = 0;
    for (u32 i = 0; i < n; ++i) {
        /* Reducing at every byte keeps both sums below 65521, so neither addition can overflow. */
        a = (a + p[i]) % 65521u;
        b = (b + a) % 65521u;
    }
    return (b << 16) | a;
}

static void insertion_sort(s32 *v, u32 n) {
    for (u32 i = 1; i < n; ++i) {
        const s32 x = v[i];
        u32 j = i;
        /* The j > 0 test must come first, or v[j - 1] would be read before the array. */
        while (j > 0 && v[j - 1] > x) {
            v[j] = v[j - 1];
            --j;
        }
        v[j] = x;
    }
}

static u32 classify(u32 x) {
    switch (x & 7u) {
        case 0: return 0x11u;
        case 1: return x * 3u;
        case 2: return x ^ 0x5A5Au;
        case 3: return x >> 2;
        case 4: return x + 0x1234u;
        case 5: return ~x;
        case 6: return x << 5;
        default: return 7u;
    }
}

static u32 op_add(u32 a, u32 b) { return a + b; }
static u32 op_sub(u32 a, u32 b) { return a - b; }
static u32 op_mul(u32 a, u32 b) { return a * b; }
static u32 op_xor(u32 a, u32 b) { return a ^ b; }

struct Particle {
    s32 x, y;
    s32 vx, vy;
    u16 age;
    s8 flags;
};

static struct Particle g_particles[16];
static u8 g_src[300];
static u8 g_dst[300];
static s32 g_values[24];

static u32 (*const g_ops[4])(u32, u32) = {op_add, op_sub, op_mul, op_xor};

/* Unsigned arithmetic wraps at 32 bits, giving the same sequence everywhere. Every draw advances
   the shared seed, so adding or reordering one changes all later results. */
static u32 lcg(u32 *state) {
    *state = *state * 1103515245u + 12345u;
    return *state;
}

unsigned guest_suite_run(unsigned *out) {
    u32 n = 0;
    u32 seed = 0xC0FFEEu;

    /* Loops and arithmetic. */
    u32 sum = 0;
    for (u32 i = 0; i < 1000; ++i) sum += i * i;
    out[n++] = sum;

    /* Calls and recursion. */
    out[n++] = fib(18);
    out[n++] = ackermann(2, 3);

    /* Byte copies, unaligned on both sides. */
    for (u32 i = 0; i < sizeof g_src; ++i) g_src[i] = (u8)lcg(&seed);
    /* Bytes outside g_dst[3] to g_dst[252] stay zero, and the checksum over all 300 bytes includes
       them. */
    copy_bytes(g_dst + 3, g_src + 1, 250);
    out[n++] = crc32_bytes(g_dst, sizeof g_dst);
    out[n++] = adler32_bytes(g_src, sizeof g_src);

    /* Word copies through unaligned pointers (LWL/LWR, SWL/SWR). */
    {
        /* Packing puts word at offset 1 and tells the compiler not to assume alignment. The store
           therefore goes to g_dst + 9 and the load comes from g_src + 22. */
        struct __attribute__((packed)) Unaligned {
            u8 pad;
            u32 word;
        };
        struct Unaligned *u = (struct Unaligned *)(void *)(g_dst + 8);
        const struct Unaligned *v = (const struct Unaligned *)(const void *)(g_src + 21);
        u->word = v->word ^ 0x01020304u;
        out[n++] = u->word;
        out[n++] = crc32_bytes(g_dst, 32);
    }

    /* Sorting signed values. */
    for (u32 i = 0; i < 24; ++i) g_values[i] = (s32)(lcg(&seed) >> 8) - 0x400000;
    /* The inputs range from -4194304 to 12582911, so a sort comparing them as unsigned would give
       a different order. */
    insertion_sort(g_values, 24);
    out[n++] = (u32)g_values[0];
    out[n++] = (u32)g_values[23];
    out[n++] = crc32_bytes((const u8 *)g_values, sizeof g_values);

    /* Switch tables and function pointers. */
    u32 acc = 0;
    /* The shift drops the generator's lowest bits, which repeat every 8 draws and would make the
       switch cases cycle. */
    for (u32 i = 0; i < 64; ++i) acc = acc * 31u + classify(lcg(&seed) >> 3);
    out[n++] = acc;
    acc = 7;
    for (u32 i = 0; i < 40; ++i) acc = g_ops[i & 3](acc, lcg(&seed) | 1u);
    out[n++] = acc;

    /* Multiply and divide, signed and unsigned. */
    s32 sq = 0;
    u32 uq = 0;
    for (u32 i = 1; i < 200; ++i) {
        const s32 a = (s32)lcg(&seed);
        /* The divisor lies between -2048 and 2047, so zero and -1 can both occur. */
        const s32 b = (s32)(lcg(&seed) >> 20) - 2048;
        /* Skips division by zero and the one quotient that doesn't fit, -2147483648 / -1. */
        if (b != 0 && !(a == (s32)0x80000000u && b == -1)) sq += a / b + a % b;
        const u32 c = lcg(&seed);
        /* With i starting at 1 the divisors are at least 7 and 4. */
        uq += c / (i * 7u) + c % (i + 3u);
    }
    out[n++] = (u32)sq;
    out[n++] = uq;
    out[n++] = (u32)((s32)0x1234 * (s32)-77777);

    /* Structures, half-words and signed bytes. */
    for (u32 i = 0; i < 16; ++i) {
        g_particles[i].x = (s32)(lcg(&seed) & 0xFFFF) - 0x8000;
        g_particles[i].y = (s32)(lcg(&seed) & 0xFFFF) - 0x8000;
        g_particles[i].vx = (s32)(i * 3) - 20;
        g_particles[i].vy = 17 - (s32)(i * 5);
        g_particles[i].age = (u16)(lcg(&seed) >> 16);
        g_particles[i].flags = (s8)(lcg(&seed) >> 24);
    }
    for (u32 step = 0; step < 50; ++step) {
        for (u32 i = 0; i < 16; ++i) {
            struct Particle *p = &g_particles[i];
            p->x += p->vx;
            p->y += p->vy;
            /* While y stays below -30000 the sign flips at every step, so such a particle moves
               back and forth instead of climbing away. */
            if (p->y < -30000) p->vy = -p->vy;
            p->age = (u16)(p->age + 1000u);
            /* The sum is narrowed back to eight bits, so 126 + 5 is stored as -125. */
            p->flags = (s8)(p->flags + (p->age > 30000 ? -3 : 5));
        }
    }
    u32 pc = 0;
    for (u32 i = 0; i < 16; ++i)
        pc = pc * 131u + (u32)g_particles[i].x + ((u32)g_particles[i].y << 3) + g_particles[i].age + (u32)(s32)g_particles[i].flags;
    out[n++] = pc;

    /* Shifts of negative values, comparisons and bit tricks. */
    const s32 neg = -123456789;
    /* The signed shift copies the sign bit down, while the unsigned one on the next line brings in
       zeros. */
    out[n++] = (u32)(neg >> 7);
    out[n++] = (u32)neg >> 7;
    /* Bit 0 is set because -123456789 < 5; bit 1 stays clear because the same bits read as
       unsigned are far above 5. */
    out[n++] = (u32)(neg < 5) | ((u32)((u32)neg < 5u) << 1);
    u32 bits = 0x80F00F01u, count = 0;
    while (bits) {
        /* Clears the lowest set bit, so the loop runs once per set bit: 10 times for 0x80F00F01. */
        bits &= bits - 1;
        ++count;
    }
    out[n++] = count;
    return n;
}
