// The command set as worked cases: input registers, command word, expected
// registers and FLAG. Expected values are worked out by hand from the
// fixed-point rules (sums, shifts, saturation bounds, the reciprocal seed).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gte.h"

namespace {

// One raw register word for loading or checking. ctrl picks cop2_ctrl over cop2_data, and index
// must stay below 32 because the tests subscript the arrays with it directly. Signed values are
// spelled as 32-bit two's complement, so -0x100 is 0xFFFFFF00, and a 16-bit result such as IR
// saturated low is expected sign-extended as 0xFFFF8000.
struct Reg {
    bool ctrl;
    u32 index;
    u32 value;
};

Reg D(u32 index, u32 value) { return {false, index, value}; }
Reg C(u32 index, u32 value) { return {true, index, value}; }

struct CommandCase {
    std::string name;
    // Loaded in order into a zeroed CPU, so a register left out is 0 and a later entry for the
    // same register wins.
    std::vector<Reg> in;
    // The low six bits choose the command and the upper bits carry its options: 0x00080001 is
    // command 0x01 with SF set.
    u32 command;
    // Only the registers listed here are compared with hand-worked numbers, so a side effect that
    // matters needs its own entry.
    std::vector<Reg> out;
};

// Shifts the products right by 12 before they reach MAC. The OP cases show both forms: 3000 *
// 0x3000 - (-2000) * 0x2000 and so on gives MAC1 = 12000 with it, or the same value times 4096,
// 0x02EE0000, without it.
constexpr u32 SF = 1u << 19;
// Raises the lower bound of IR1-IR3 from -0x8000 to 0 while MAC keeps its sign. In the OP case
// with both bits, MAC3 stays 0xFFFFF060, IR3 becomes 0 and FLAG records the clamp.
constexpr u32 LM = 1u << 10;

// Builds an MVMVA word from the matrix, vector and translation selectors. Each is a two-bit field
// and is not masked, so a value above 3 would spill into the field above it. For example, mvmva(1,
// 3, 1, SF) is 0x12 | 0x20000 | 0x18000 | 0x2000 | 0x80000 = 0xBA012: light matrix, IR as the
// vector, background as the translation.
u32 mvmva(u32 mx, u32 v, u32 cv, u32 flags) { return 0x12u | mx << 17 | v << 15 | cv << 13 | flags; }

// Takes the first list by value and appends to that copy, so the shared set-ups below can be
// extended by many cases without changing.
std::vector<Reg> cat(std::vector<Reg> a, const std::vector<Reg> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Matrix elements are 16-bit with 0x1000 as 1.0, packed two to a word in row order, low half
// first. The diagonal therefore falls in the low halves of words 0, 2 and 4.
const std::vector<Reg> kRotationIdentity = {C(0, 0x1000), C(1, 0), C(2, 0x1000), C(3, 0), C(4, 0x1000)};

// Lighting set-up shared by the NC*, CC, CDP and DPCL cases: identity light
// and colour matrices, a red background term, a far colour, half depth cue.
const std::vector<Reg> kLighting = {
    C(8, 0x1000),  C(9, 0),      C(10, 0x1000), C(11, 0),     C(12, 0x1000), C(13, 0x100),
    C(14, 0),      C(15, 0),     C(16, 0x1000), C(17, 0),     C(18, 0x1000), C(19, 0),
    C(20, 0x1000), C(21, 0x200), C(22, 0x100),  C(23, 0x300), D(8, 0x800),   D(6, 0x5010FF80),
};
// Vector 0 = (0x800, 0x400, -0x100).
const std::vector<Reg> kVector0 = {D(0, 0x04000800), D(1, 0xFFFFFF00)};
// The same values as IR1-IR3, with a vector 0 the command must not use.
const std::vector<Reg> kIrAsVector0 = {D(9, 0x800), D(10, 0x400), D(11, 0xFFFFFF00), D(0, 0x7FFF7FFF), D(1, 0x7FFF)};

// Rows give name, inputs, command word and expected outputs. Control register 31 is FLAG, whose
// bit 31 summarises the error bits. Saturation of IR3 (bit 22), the colour FIFO (bits 21-19) and
// IR0 (bit 12) does not set that summary, which is why 0x00400000, 0x00080000 and 0x00001000 stand
// alone while SZ3 or OTZ saturation reads 0x80040000. Keep the full FLAG word in a new row, since
// a missing or extra bit is often the only visible difference.
std::vector<CommandCase> command_cases() {
    // In the first row V0 = (100, 50, 1000) and H = SZ3 = 1000 give a ratio of 0x10000, so SX =
    // 160 + 100 = 0x104 and SY = 120 + 50 = 0xAA. The depth cue is -100 * 0x10000 + 0x01400000 =
    // 0x00DC0000, and shifting by 12 leaves IR0 = 0xDC0. For DPCS with SF, red 0x80 becomes
    // 0x800000; the far colour 0xFF0000 less that, shifted, is 0x7F0; times IR0 0x800 plus
    // 0x800000 is 0xBF8000, so MAC1 = 0xBF8 and the red byte is 0xBF.
    return {
        // Perspective transform.
        {"RTPS identity, offsets, depth cue and both FIFOs",
         cat(kRotationIdentity,
             {C(26, 1000), C(24, 0x00A00000), C(25, 0x00780000), C(27, 0xFFFFFF9C), C(28, 0x01400000), D(0, 0x00320064),
              D(1, 1000), D(16, 1), D(17, 2), D(18, 3), D(19, 4), D(12, 0x11), D(13, 0x22), D(14, 0x33), D(15, 0x33)}),
         0x00080001,
         {D(12, 0x22), D(13, 0x33), D(14, 0x00AA0104), D(15, 0x00AA0104), D(16, 2), D(17, 3), D(18, 4), D(19, 1000),
          D(25, 100), D(26, 50), D(27, 1000), D(9, 100), D(10, 50), D(11, 1000), D(24, 0x00DC0000), D(8, 0xDC0),
          C(31, 0)}},
        {"RTPS ignores command bits 20-24",
         cat(kRotationIdentity, {C(26, 1000), D(0, 0x00320064), D(1, 1000)}),
         0x01F80001,
         {D(14, 0x00320064), D(19, 1000), C(31, 0)}},
        {"RTPS SZ3 = 0 overflows the division",
         cat(kRotationIdentity, {C(26, 1000), D(0, 0x00320064), D(1, 0)}),
         0x00080001,
         {D(19, 0), D(14, 0x006300C7), D(24, 0), D(8, 0), C(31, 0x80020000)}},
        {"RTPS sf=0: sum3 0x10000 saturates IR3 without its flag",
         {C(0, 1), C(1, 0), C(2, 0x1000), C(3, 0), C(4, 0x1000), C(26, 10), C(27, 1), D(0, 0x100), D(1, 16)},
         0x00000001,
         {D(25, 0x100), D(9, 0x100), D(27, 0x10000), D(11, 0x7FFF), D(19, 16), D(14, 0xA0), D(24, 0xA000), D(8, 10),
          C(31, 0)}},
        {"RTPS lm with IR, SZ3, SX2, SY2 and IR0 saturated",
         {C(0, 0x1000), C(1, 0), C(2, 0x2000), C(3, 0), C(4, 0x7FFF), C(26, 1000), C(24, 0xF8300000), C(25, 0x02580000),
          C(27, 0x7FFF), C(28, 0), D(0, 0x5000FF9C), D(1, 0x7FFF)},
         0x00080000 | LM | 0x01,
         {D(25, 0xFFFFFF9C), D(26, 0xA000), D(27, 0x3FFF0), D(9, 0), D(10, 0x7FFF), D(11, 0x7FFF), D(19, 0xFFFF),
          D(14, 0x03FFFC00), D(24, 0x01F3FC18), D(8, 0x1000), C(31, 0x81C47000)}},
        {"RTPS MAC1 above and MAC2 below the 44-bit range",
         {C(0, 0x7FFF), C(1, 0x80000000), C(2, 0), C(3, 0), C(4, 0x1000), C(5, 0x7FFFFFFF), C(6, 0x80000000), C(7, 0),
          C(26, 1000), D(0, 0x7FFF), D(1, 1000)},
         0x00080001,
         {D(25, 0x8003FFEF), D(26, 0x7FFC0008), D(27, 1000), D(9, 0xFFFF8000), D(10, 0x7FFF), D(11, 1000), D(19, 1000),
          D(14, 0x03FFFC00), C(31, 0xC5806000)}},
        {"RTPS negative IR0 alone leaves bit 31 clear",
         cat(kRotationIdentity, {C(26, 1000), C(27, 0xFFFFFFFF), C(28, 0), D(0, 0), D(1, 1000)}),
         0x00080001,
         {D(24, 0xFFFF0000), D(8, 0), C(31, 0x00001000)}},
        {"RTPS MAC0 above 32 bits",
         cat(kRotationIdentity, {C(26, 1000), C(27, 1), C(28, 0x7FFFFFFF), D(0, 0), D(1, 1000)}),
         0x00080001,
         {D(24, 0x8000FFFF), D(8, 0x1000), C(31, 0x80011000)}},
        {"RTPT three vectors, IR0 from the last",
         cat(kRotationIdentity, {C(26, 1000), C(27, 16), C(28, 0), D(0, 0x0014000A), D(1, 1000), D(2, 0x0028001E),
                                 D(3, 2000), D(4, 0x003CFFCE), D(5, 600), D(19, 7)}),
         0x00080030,
         {D(12, 0x0014000A), D(13, 0x0014000F), D(14, 0x0064FFAC), D(15, 0x0064FFAC), D(16, 7), D(17, 1000),
          D(18, 2000), D(19, 600), D(25, 0xFFFFFFCE), D(26, 60), D(27, 600), D(9, 0xFFFFFFCE), D(10, 60), D(11, 600),
          D(24, 1747632), D(8, 426), C(31, 0)}},
        {"RTPS reduces the depth sum to 44 bits after its last product",
         {C(0, 0x1000), C(3, 0x0000FFFF), C(4, 0xFFFFFFFF), C(7, 0x7FFFFFFF), C(27, 0x100), C(28, 0x00800000),
          D(0, 0x8118CE87), D(1, 0x6055)},
         0x00080001,
         {D(25, 0xFFFFCE87), D(26, 0), D(27, 0x7FFFFFFC), D(9, 0xFFFFCE87), D(10, 0), D(11, 0x7FFF), D(19, 0xFFFF),
          D(14, 0), D(24, 0x00800000), D(8, 0x800), C(31, 0x92440000)}},
        {"RTPT collects the flags of every vector",
         cat(kRotationIdentity, {C(26, 1000), D(0, 0), D(1, 0), D(2, 2000), D(3, 1000), D(4, 0), D(5, 1000)}),
         0x00080030,
         {D(12, 0), D(13, 0x000003FF), D(14, 0), D(25, 0), D(8, 0), C(31, 0x80024000)}},

        // NCLIP.
        {"NCLIP area, FLAG cleared first",
         {D(12, 0), D(13, 0x0000000A), D(14, 0x000A0000), C(31, 0xFFFFF000)},
         0x00000006,
         {D(24, 100), C(31, 0)}},
        {"NCLIP ignores sf and lm",
         {D(12, 0), D(13, 0x0000000A), D(14, 0x000A0000)},
         SF | LM | 0x06,
         {D(24, 100), C(31, 0)}},
        {"NCLIP above 32 bits",
         {D(12, 0x00007FFF), D(13, 0x7FFF0000), D(14, 0x80008000)},
         0x06,
         {D(24, 0xBFFE0001), C(31, 0x80010000)}},
        {"NCLIP below 32 bits",
         {D(12, 0x00007FFF), D(13, 0x80008000), D(14, 0x7FFF0000)},
         0x06,
         {D(24, 0x4001FFFF), C(31, 0x80008000)}},

        // OP and SQR.
        {"OP sf",
         {C(0, 0x1000), C(2, 0x2000), C(4, 0x3000), D(9, 1000), D(10, 0xFFFFF830), D(11, 3000)},
         SF | 0x0C,
         {D(25, 12000), D(26, 0), D(27, 0xFFFFF060), D(9, 12000), D(10, 0), D(11, 0xFFFFF060), C(31, 0)}},
        {"OP sf lm: IR3 alone does not set bit 31",
         {C(0, 0x1000), C(2, 0x2000), C(4, 0x3000), D(9, 1000), D(10, 0xFFFFF830), D(11, 3000)},
         SF | LM | 0x0C,
         {D(27, 0xFFFFF060), D(11, 0), C(31, 0x00400000)}},
        {"OP without sf saturates",
         {C(0, 0x1000), C(2, 0x2000), C(4, 0x3000), D(9, 1000), D(10, 0xFFFFF830), D(11, 3000)},
         0x0C,
         {D(25, 0x02EE0000), D(27, 0xFF060000), D(9, 0x7FFF), D(11, 0xFFFF8000), C(31, 0x81400000)}},
        {"SQR sf",
         {D(9, 0x100), D(10, 0xFFFFFE00), D(11, 0x1000)},
         SF | 0x28,
         {D(25, 16), D(26, 64), D(27, 0x1000), D(9, 16), D(10, 64), D(11, 0x1000), C(31, 0)}},
        {"SQR sf lm (squares are never negative)",
         {D(9, 0x100), D(10, 0xFFFFFE00), D(11, 0x1000)},
         SF | LM | 0x28,
         {D(26, 64), D(10, 64), C(31, 0)}},
        {"SQR without sf saturates every IR",
         {D(9, 0x100), D(10, 0xFFFFFE00), D(11, 0x1000)},
         0x28,
         {D(25, 0x10000), D(26, 0x40000), D(27, 0x1000000), D(9, 0x7FFF), D(10, 0x7FFF), D(11, 0x7FFF),
          C(31, 0x81C00000)}},

        // Average Z.
        {"AVSZ3 ignores SZ0",
         {C(29, 0x155), D(16, 0xFFFF), D(17, 100), D(18, 200), D(19, 300)},
         0x2D,
         {D(24, 204600), D(7, 49), C(31, 0)}},
        {"AVSZ3 negative ZSF3",
         {C(29, 0xFFFFFFFF), D(17, 100), D(18, 200), D(19, 300)},
         0x2D,
         {D(24, 0xFFFFFDA8), D(7, 0), C(31, 0x80040000)}},
        {"AVSZ3 MAC0 above 32 bits",
         {C(29, 0x7FFF), D(17, 0xFFFF), D(18, 0xFFFF), D(19, 0xFFFF)},
         0x2D,
         {D(24, 0x7FFB8003), D(7, 0xFFFF), C(31, 0x80050000)}},
        {"AVSZ3 OTZ above 0xFFFF",
         {C(29, 0x1000), D(17, 0xFFFF), D(18, 0xFFFF), D(19, 0xFFFF)},
         0x2D,
         {D(24, 0x2FFFD000), D(7, 0xFFFF), C(31, 0x80040000)}},
        {"AVSZ4",
         {C(30, 0x100), D(16, 100), D(17, 200), D(18, 300), D(19, 400)},
         0x2E,
         {D(24, 256000), D(7, 62), C(31, 0)}},
        {"AVSZ4 MAC0 below 32 bits",
         {C(30, 0xFFFF8000), D(16, 0xFFFF), D(17, 0xFFFF), D(18, 0xFFFF), D(19, 0xFFFF)},
         0x2E,
         {D(24, 0x20000), D(7, 0), C(31, 0x80048000)}},

        // GPF and GPL.
        {"GPF sf with the colour FIFO",
         {D(8, 0x800), D(9, 0x1000), D(10, 0x800), D(11, 0xFFFFFF00), D(6, 0x20000000), D(20, 0xA), D(21, 0xB),
          D(22, 0xC)},
         SF | 0x3D,
         {D(25, 2048), D(26, 1024), D(27, 0xFFFFFF80), D(9, 2048), D(10, 1024), D(11, 0xFFFFFF80), D(20, 0xB),
          D(21, 0xC), D(22, 0x20004080), C(31, 0x00080000)}},
        {"GPF sf lm",
         {D(8, 0x800), D(9, 0x1000), D(10, 0x800), D(11, 0xFFFFFF00), D(6, 0x20000000)},
         SF | LM | 0x3D,
         {D(27, 0xFFFFFF80), D(11, 0), D(22, 0x20004080), C(31, 0x00480000)}},
        {"GPF without sf saturates IR and colour",
         {D(8, 0x800), D(9, 0x1000), D(10, 0x800), D(11, 0xFFFFFF00), D(6, 0x20000000)},
         0x3D,
         {D(25, 0x800000), D(26, 0x400000), D(27, 0xFFF80000), D(9, 0x7FFF), D(10, 0x7FFF), D(11, 0xFFFF8000),
          D(22, 0x2000FFFF), C(31, 0x81F80000)}},
        {"GPL sf",
         {D(25, 100), D(26, 200), D(27, 300), D(8, 0x800), D(9, 0x1000), D(10, 0x800), D(11, 0x100), D(6, 0x20000000)},
         SF | 0x3E,
         {D(25, 2148), D(26, 1224), D(27, 428), D(9, 2148), D(10, 1224), D(11, 428), D(22, 0x201A4C86), C(31, 0)}},
        {"GPL sf shifts the product before adding",
         {D(25, 0x800), D(26, 200), D(27, 0), D(8, 1), D(9, 0x7FF), D(10, 0xFFFFFFFF), D(11, 0), D(6, 0x20000000)},
         SF | 0x3E,
         {D(25, 0x800), D(26, 199), D(27, 0), D(22, 0x20000C80), C(31, 0)}},
        {"GPL without sf wraps in 32 bits",
         {D(25, 0x7FFFFFFF), D(26, 0), D(27, 0), D(8, 2), D(9, 1), D(10, 0x20), D(11, 0x7FFF), D(6, 0x20000000)},
         0x3E,
         {D(25, 0x80000001), D(26, 64), D(27, 65534), D(9, 0xFFFF8000), D(10, 64), D(11, 0x7FFF), D(22, 0x20FF0400),
          C(31, 0x81680000)}},

        // Depth cueing.
        {"DPCS sf",
         {D(6, 0x30204080), C(21, 0xFF0), C(22, 0), C(23, 0x200), D(8, 0x800)},
         SF | 0x10,
         {D(25, 0xBF8), D(26, 0x200), D(27, 0x200), D(9, 0xBF8), D(10, 0x200), D(11, 0x200), D(22, 0x302020BF),
          C(31, 0)}},
        {"DPCS sf lm: the far-colour step ignores lm",
         {D(6, 0x30204080), C(21, 0xFF0), C(22, 0), C(23, 0x200), D(8, 0x800)},
         SF | LM | 0x10,
         {D(25, 0xBF8), D(26, 0x200), D(27, 0x200), D(22, 0x302020BF), C(31, 0)}},
        {"DPCS without sf",
         {D(6, 0x30204080), C(21, 0xFF0), C(22, 0), C(23, 0x200), D(8, 0x800)},
         0x10,
         {D(25, 0x047FF800), D(26, 0xFC400000), D(27, 0x200000), D(9, 0x7FFF), D(10, 0xFFFF8000), D(11, 0x7FFF),
          D(22, 0x30FF00FF), C(31, 0x81F80000)}},
        {"DPCS far colour below the 44-bit range",
         {D(6, 0x30000080), C(21, 0x80000000), C(22, 0), C(23, 0), D(8, 0x1000)},
         SF | 0x10,
         {D(25, 0x87FF), D(26, 0), D(27, 0), D(9, 0x7FFF), D(22, 0x300000FF), C(31, 0x89200000)}},
        {"INTPL sf",
         {D(9, 0x800), D(10, 0x400), D(11, 0x200), D(8, 0x800), C(21, 0x1000), C(22, 0), C(23, 0x200),
          D(6, 0x40000000)},
         SF | 0x11,
         {D(25, 0xC00), D(26, 0x200), D(27, 0x200), D(9, 0xC00), D(10, 0x200), D(11, 0x200), D(22, 0x402020C0),
          C(31, 0)}},
        {"INTPL sf lm",
         {D(9, 0x800), D(10, 0x400), D(11, 0x200), D(8, 0x1000), C(21, 0x1000), C(22, 0xFFFFFF00), C(23, 0x200),
          D(6, 0x40000000)},
         SF | LM | 0x11,
         {D(25, 0x1000), D(26, 0xFFFFFF00), D(27, 0x200), D(9, 0x1000), D(10, 0), D(11, 0x200), D(22, 0x402000FF),
          C(31, 0x80B00000)}},
        {"INTPL without sf",
         {D(9, 0x800), D(10, 0x400), D(11, 0x200), D(8, 0x800), C(21, 0x1000), C(22, 0), C(23, 0x200),
          D(6, 0x40000000)},
         0x11,
         {D(25, 0x047FF800), D(26, 0xFC400000), D(27, 0x200000), D(9, 0x7FFF), D(10, 0xFFFF8000), D(11, 0x7FFF),
          D(22, 0x40FF00FF), C(31, 0x81F80000)}},
        {"INTPL sf=0 lm: the far-colour difference saturates as its 32-bit MAC value",
         {C(21, 0x625896E9), D(9, 0xF00), D(8, 0x1000)},
         LM | 0x11,
         {D(25, 0xF8F00000), D(26, 0), D(27, 0), D(9, 0), D(10, 0), D(11, 0), D(22, 0), C(31, 0x81200000)}},
        {"DPCS sf=0: a difference whose low 32 bits are zero saturates nothing",
         {C(21, 0x00100000), D(8, 0x100), D(6, 0x30000000)},
         0x10,
         {D(25, 0), D(9, 0), D(22, 0x30000000), C(31, 0)}},
        {"DPCT uses the colour FIFO as it stood",
         {C(21, 0xFF0), C(22, 0), C(23, 0x200), D(8, 0x800), D(6, 0x30000000), D(20, 0x00204080), D(21, 0x11000000),
          D(22, 0x22FFFFFF)},
         SF | 0x2A,
         {D(20, 0x302020BF), D(21, 0x3010007F), D(22, 0x308F7FFF), D(25, 0xFF0), D(26, 0x7F8), D(27, 0x8F8), C(31, 0)}},
        {"DPCL",
         cat(kLighting, {D(9, 0x900), D(10, 0x400), D(11, 0xFFFFFF00)}),
         SF | 0x29,
         {D(25, 0x340), D(26, 0x27E), D(27, 0x178), D(9, 0x340), D(10, 0x27E), D(11, 0x178), D(22, 0x50172734),
          C(31, 0)}},

        // MVMVA.
        {"MVMVA rotation x V0 + TR",
         {C(0, 0x1000), C(1, 0), C(2, 0x2000), C(3, 0), C(4, 0xFFFFF000), C(5, 10), C(6, 20), C(7, 30),
          D(0, 0x00C80064), D(1, 300)},
         mvmva(0, 0, 0, SF),
         {D(25, 110), D(26, 420), D(27, 0xFFFFFEF2), D(9, 110), D(10, 420), D(11, 0xFFFFFEF2), C(31, 0)}},
        {"MVMVA rotation x V0 + TR with lm",
         {C(0, 0x1000), C(1, 0), C(2, 0x2000), C(3, 0), C(4, 0xFFFFF000), C(5, 10), C(6, 20), C(7, 30),
          D(0, 0x00C80064), D(1, 300)},
         mvmva(0, 0, 0, SF | LM),
         {D(27, 0xFFFFFEF2), D(11, 0), C(31, 0x00400000)}},
        {"MVMVA light x IR + BK",
         {C(8, 0x10001000), C(9, 0), C(10, 0x08000000), C(11, 0x0000F000), C(12, 0), C(13, 1), C(14, 2), C(15, 3),
          D(9, 100), D(10, 200), D(11, 400)},
         mvmva(1, 3, 1, SF),
         {D(25, 301), D(26, 202), D(27, 0xFFFFFF9F), D(9, 301), D(10, 202), D(11, 0xFFFFFF9F), C(31, 0)}},
        {"MVMVA colour x V1, no translation, without sf",
         {C(16, 1), C(17, 0), C(18, 2), C(19, 0), C(20, 3), C(5, 0x1000), D(2, 0x4E2003E8), D(3, 0xFFFFB1E0)},
         mvmva(2, 1, 3, 0),
         {D(25, 1000), D(26, 40000), D(27, 0xFFFF15A0), D(9, 1000), D(10, 0x7FFF), D(11, 0xFFFF8000),
          C(31, 0x80C00000)}},
        {"MVMVA fixed substitute matrix x V2",
         {D(6, 0x10), D(8, 0x800), C(0, 0), C(1, 0x300), C(2, 0x200), C(3, 0), C(4, 0), D(4, 0x20001000), D(5, 0x1000)},
         mvmva(3, 2, 0, SF),
         {D(25, 0x900), D(26, 0xC00), D(27, 0x800), D(9, 0x900), C(31, 0)}},
        {"MVMVA far colour drops FC and the first product from the result",
         {C(0, 0x10001000), C(1, 0x10001000), C(2, 0x20000000), C(3, 0x10000000), C(4, 0), C(21, 0x100),
          C(22, 0x7FFFFFFF), C(23, 0), D(0, 0x00C80064), D(1, 300)},
         mvmva(0, 0, 2, SF),
         {D(25, 500), D(26, 600), D(27, 200), D(9, 500), D(10, 600), D(11, 200), C(31, 0xA0800000)}},

        // Lighting.
        {"NCDS",
         cat(kLighting, kVector0),
         SF | 0x13,
         {D(25, 0x340), D(26, 0x27E), D(27, 0x178), D(9, 0x340), D(10, 0x27E), D(11, 0x178), D(22, 0x50172734),
          C(31, 0)}},
        {"NCDS lm clamps the light transform",
         cat(kLighting, kVector0),
         SF | LM | 0x13,
         {D(25, 0x340), D(26, 0x27E), D(27, 0x180), D(11, 0x180), D(22, 0x50182734), C(31, 0x00400000)}},
        {"CDP",
         cat(kLighting, kIrAsVector0),
         SF | 0x14,
         {D(25, 0x340), D(26, 0x27E), D(27, 0x178), D(22, 0x50172734), C(31, 0)}},
        {"NCDT",
         cat(kLighting, cat(kVector0, {D(2, 0), D(3, 0), D(4, 0x2000), D(5, 0)})),
         SF | 0x16,
         {D(20, 0x50172734), D(21, 0x50180814), D(22, 0x50180894), D(25, 0x940), D(26, 0x80), D(27, 0x180), D(9, 0x940),
          D(10, 0x80), D(11, 0x180), C(31, 0)}},
        {"NCDT collects the flags of every vector",
         cat(kLighting, cat(kVector0, {D(2, 0), D(3, 0xFFFF8000), D(4, 0x7FFF), D(5, 0)})),
         SF | 0x16,
         {D(20, 0x50172734), D(21, 0x50000814), D(22, 0x501808FF), D(25, 0x20FF), D(26, 0x80), D(27, 0x180),
          D(9, 0x20FF), C(31, 0x81280000)}},
        {"NCCS",
         cat(kLighting, kVector0),
         SF | 0x1B,
         {D(25, 0x480), D(26, 0x3FC), D(27, 0xFFFFFFF0), D(9, 0x480), D(10, 0x3FC), D(11, 0xFFFFFFF0),
          D(22, 0x50003F48), C(31, 0x00080000)}},
        {"CC",
         cat(kLighting, kIrAsVector0),
         SF | 0x1C,
         {D(25, 0x480), D(26, 0x3FC), D(27, 0xFFFFFFF0), D(22, 0x50003F48), C(31, 0x00080000)}},
        {"NCS",
         cat(kLighting, kVector0),
         SF | 0x1E,
         {D(25, 0x900), D(26, 0x400), D(27, 0xFFFFFF00), D(22, 0x50004090), C(31, 0x00080000)}},
        {"NCS without sf",
         cat(kLighting, kVector0),
         0x1E,
         {D(25, 0x080FF000), D(26, 0x07FFF000), D(27, 0xF8000000), D(9, 0x7FFF), D(10, 0x7FFF), D(11, 0xFFFF8000),
          D(22, 0x5000FFFF), C(31, 0x81F80000)}},
        {"NCT",
         cat(kLighting, cat(kVector0, {D(2, 0x02000100), D(3, 0x300), D(4, 0), D(5, 0)})),
         SF | 0x20,
         {D(20, 0x50004090), D(21, 0x50302020), D(22, 0x50000010), D(25, 0x100), D(26, 0), D(27, 0),
          C(31, 0x00080000)}},
        {"NCCT",
         cat(kLighting, cat(kVector0, {D(2, 0x02000100), D(3, 0x300), D(4, 0), D(5, 0)})),
         SF | 0x3F,
         {D(20, 0x50003F48), D(21, 0x50031F10), D(22, 0x50000008), D(25, 0x80), D(26, 0), D(27, 0), C(31, 0x00080000)}},
    };
}

// Every depth-cue command with sf = 0 and red alone reaching the far-colour
// step as 0x800000, so only the red far colour decides. Its difference has
// low 32 bits either negative (saturates low) or positive (saturates high).
std::vector<CommandCase> depth_cue_truncation_cases() {
    struct Input {
        const char *command_name;
        u32 command;
        std::vector<Reg> in;
        bool three;  // pushes three colours
    };
    // Each command gets to 0x800000 by its own route. DPCS shifts red 0x80 left by 16, INTPL
    // shifts IR1 0x800 left by 12, and DPCL computes 0x80 * 0x1000 << 4. With zero matrices, the
    // vectors given to NCDS and NCDT cannot affect the result. DPCT takes its colours from the
    // FIFO, so its red is in data registers 20-22 and register 6 supplies only the code byte.
    const Input inputs[] = {
        {"DPCS", 0x10, {D(6, 0x30000080)}, false},
        {"INTPL", 0x11, {D(6, 0x30000000), D(9, 0x800)}, false},
        {"DPCL", 0x29, {D(6, 0x30000080), D(9, 0x1000)}, false},
        // No light or colour matrix: the background term alone gives IR1 = 0x1000.
        {"NCDS", 0x13, {D(6, 0x30000080), C(13, 1), D(0, 0x01000100)}, false},
        {"CDP", 0x14, {D(6, 0x30000080), C(13, 1), D(9, 0x123)}, false},
        {"NCDT", 0x16, {D(6, 0x30000080), C(13, 1), D(2, 0x01000100)}, true},
        {"DPCT", 0x2A, {D(6, 0x30000000), D(20, 0x80), D(21, 0x80), D(22, 0x80)}, true},
    };
    // One red far colour, with the registers it leads to whichever command ran. rgb is kept apart
    // from out because the number of FIFO entries to check depends on the command.
    struct Far {
        const char *what;
        u32 rfc;
        std::vector<Reg> out;
        u32 rgb;
    };
    // The far colour is shifted left by 12 before 0x800000 is subtracted. 0x00090000 gives
    // 0x8F800000, negative as 32 bits, so IR1 becomes -0x8000; times IR0 0x100 that is -0x800000,
    // which cancels the base and leaves 0. 0x00110000 gives 0x10F800000, whose low word 0x0F800000
    // is positive, so IR1 becomes 0x7FFF and MAC1 is 0x7FFF00 + 0x800000 = 0xFFFF00. Red then
    // saturates too, adding bit 21 to FLAG.
    const Far fars[] = {
        {"low 32 bits negative", 0x00090000, {D(25, 0), D(26, 0), D(27, 0), D(9, 0), D(11, 0), C(31, 0x81000000)},
         0x30000000},
        {"above 32 bits, low bits positive", 0x00110000,
         {D(25, 0xFFFF00), D(26, 0), D(27, 0), D(9, 0x7FFF), D(11, 0), C(31, 0x81200000)}, 0x300000FF},
    };
    std::vector<CommandCase> cases;
    for (const Input &input : inputs) {
        for (const Far &far : fars) {
            std::vector<Reg> out = far.out;
            out.push_back(D(22, far.rgb));
            // Three equal inputs give three equal colours, so the older FIFO entries must match
            // the newest. A single push leaves them at zero, and they are not checked.
            if (input.three) {
                out.push_back(D(20, far.rgb));
                out.push_back(D(21, far.rgb));
            }
            // IR0 = 0x100 weights the saturated difference by 1/16 of full scale, small enough
            // that the two saturation directions give distinct MAC1 values.
            cases.push_back({std::string(input.command_name) + " sf=0, far-colour difference " + far.what, cat(input.in, {C(21, far.rfc), D(8, 0x100)}), input.command, out});
        }
    }
    return cases;
}

std::vector<CommandCase> all_cases() {
    std::vector<CommandCase> cases = command_cases();
    // The loop keeps the returned temporary alive while it runs, and its elements are not const,
    // so the moves really take over their strings and vectors.
    for (auto &c : depth_cue_truncation_cases()) cases.push_back(std::move(c));
    return cases;
}

std::string describe(const Reg &r) { return std::string(r.ctrl ? "ctrl " : "data ") + std::to_string(r.index); }

// Runs each case through the dispatcher on a fresh CPU. EXPECT rather than ASSERT lets one run
// report each wrong register, which helps because a wrong MAC usually shows up in IR, the colour
// FIFO and FLAG as well.
TEST(GteCommands, WorkedCases) {
    for (const auto &c : all_cases()) {
        CPUState cpu;
        std::memset(&cpu, 0, sizeof cpu);
        // The conditional picks one of the two arrays as an lvalue, so this is a plain store with
        // none of the effects of a register write. Loading register 15 does not push the SXY FIFO,
        // so cases that depend on the FIFO give each entry themselves.
        for (const Reg &r : c.in) (r.ctrl ? cpu.cop2_ctrl : cpu.cop2_data)[r.index] = r.value;
        psx_hle_gte_execute(&cpu, c.command);
        for (const Reg &r : c.out) {
            const u32 got = (r.ctrl ? cpu.cop2_ctrl : cpu.cop2_data)[r.index];
            EXPECT_EQ(got, r.value) << c.name << ": " << describe(r) << std::hex << " got 0x" << got << " expected 0x"
                                    << r.value;
        }
    }
}

// The working-copy operations give the dispatcher's results.
TEST(GteCommands, StateOperationsMatchTheDispatcher) {
    using namespace VexilCast::GTE;
    for (const auto &c : all_cases()) {
        CPUState cpu;
        std::memset(&cpu, 0, sizeof cpu);
        for (const Reg &r : c.in) (r.ctrl ? cpu.cop2_ctrl : cpu.cop2_data)[r.index] = r.value;
        GTEState s;
        // The working copy has to be taken before the dispatcher runs below, because that call
        // overwrites the same cpu registers with its results.
        gte_unpack(cpu.cop2_data, cpu.cop2_ctrl, s);
        // A return of 1 means the command number was known. ASSERT ends the test otherwise, since
        // comparing a state that no command touched would say nothing.
        ASSERT_EQ(gte_run_command(s, c.command), 1) << c.name;
        // Left uninitialised, so gte_pack has to fill all 32 words of both arrays for the
        // comparisons to hold.
        u32 data[32], ctrl[32];
        gte_pack(s, data, ctrl);
        psx_hle_gte_execute(&cpu, c.command);
        // Compares whole register files, so it also covers registers that a case does not list. It
        // shows only that the two routes agree; the numbers themselves are checked by the test
        // above.
        EXPECT_EQ(std::memcmp(data, cpu.cop2_data, sizeof data), 0) << c.name;
        EXPECT_EQ(std::memcmp(ctrl, cpu.cop2_ctrl, sizeof ctrl), 0) << c.name;
    }
}

// quotient is H / SZ3 in 16.16 fixed point, capped at 0x1FFFF, and flag is the exact FLAG
// contribution.
struct DivideCase {
    u32 h, sz3, quotient, flag;
};

TEST(GteCommands, DivisionTable) {
    // Hand-run Newton-Raphson steps; the ratio checks (H/SZ3 * 0x10000) agree to rounding.
    const DivideCase cases[] = {
        {1000, 1000, 0x10000, 0},        // seed 244 -> 5
        {1000, 2000, 0x8000, 0},         // same normalised divisor
        {1000, 600, 109227, 0},          // seed 44 -> 180
        {10, 16, 40960, 0},              // seed 0 -> 0xFF
        {1000, 0xFFFF, 1000, 0},         // seed 256 -> 0
        {1000, 500, 0x1FFFF, 1u << 17},  // H = 2*SZ3 is an overflow
        {1000, 0, 0x1FFFF, 1u << 17},
        {0, 1, 0, 0},
    };
    for (const auto &c : cases) {
        // Cleared for each row, so the 0 expected after the two overflow rows is a real result and
        // not a leftover.
        u32 flag = 0;
        EXPECT_EQ(VexilCast::GTE::gte_divide(c.h, c.sz3, &flag), c.quotient) << c.h << "/" << c.sz3;
        EXPECT_EQ(flag, c.flag) << c.h << "/" << c.sz3;
    }
}

}  // namespace
