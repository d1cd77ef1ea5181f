/* Inputs of the GTE guest program, shared by its assembly and the host test. */
#ifndef VX_GTE_SUITE_H
#define VX_GTE_SUITE_H

/* Control registers 0-30: rotation, translation, light, background colour,
   light colour, far colour, screen offset, projection plane, depth cueing,
   average-Z scales. */
#define GTE_C0 0x00000F00
#define GTE_C1 0x01000000
#define GTE_C2 0x00000F00
#define GTE_C3 0x00000000
#define GTE_C4 0x00001000
#define GTE_C5 0x00000064
#define GTE_C6 0xFFFFFFCE
#define GTE_C7 0x000003E8
#define GTE_C8 0x08000400
#define GTE_C9 0x00000200
#define GTE_C10 0x04000000
#define GTE_C11 0x00000800
#define GTE_C12 0x00000400
#define GTE_C13 0x00000100
#define GTE_C14 0x00000080
#define GTE_C15 0x00000040
#define GTE_C16 0x10000800
#define GTE_C17 0x00000000
#define GTE_C18 0x08000000
#define GTE_C19 0x00001000
#define GTE_C20 0x00000800
#define GTE_C21 0x00000200
#define GTE_C22 0x00000300
#define GTE_C23 0x00000100
#define GTE_C24 0x00A00000
#define GTE_C25 0x00780000
#define GTE_C26 0x000000C8
#define GTE_C27 0x00000100
#define GTE_C28 0x00800000
#define GTE_C29 0x00000155
#define GTE_C30 0x00000100

/* Data registers: three vertices and the colour code. */
#define GTE_D0 0xFFD80064
#define GTE_D1 0x0000012C
#define GTE_D2 0x0032FF9C
#define GTE_D3 0x00000190
#define GTE_D4 0x00140014
#define GTE_D5 0x000000FA
#define GTE_D6 0x30804020

#define GTE_CMD_RTPS 0x4A180001
#define GTE_CMD_RTPT 0x4A280030
#define GTE_CMD_NCLIP 0x4B400006
#define GTE_CMD_AVSZ3 0x4B58002D
#define GTE_CMD_MVMVA 0x4A400012
#define GTE_CMD_NCDT 0x4AF80416

#endif
