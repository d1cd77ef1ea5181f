/* The 512 KiB test ROM: reset code at the reset vector, then the program image. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_rom_reset)

SECTIONS
{
    . = 0xBFC00000;
    .text : {
        KEEP(*(.text.reset))
        *(.text .text.*)
        *(.rodata .rodata.*)
        FILL(0);
        . = 0x80000;
    }
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note*) *(.gnu.attributes) }
}
