/* Where the movie-decoder program and its host test meet: the host leaves the
   input words at MDEC_DMA_IN (word count, output word count, then the words,
   both counts multiples of MDEC_DMA_BLOCK); the program leaves the output at
   MDEC_DMA_OUT. Results: the times channel 0 was seen waiting on pending
   output, the final status, both channels' CHCR and MADR. */
#ifndef VX_MDEC_DMA_H
#define VX_MDEC_DMA_H

#define MDEC_DMA_IN 0x80100000
#define MDEC_DMA_OUT 0x80180000
#define MDEC_DMA_BLOCK 32

#endif
