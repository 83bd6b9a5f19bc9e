| STE sound driven the way replays drive it: LMC1992 commands sent over MicroWire,
| DMA frames, a YM-2149 tone, and DMA frames chained on the frame-end interrupt of
| the MFP's GPIP 7 (vector 0x4F with VR 0x40). One entry per service, each a bra.w
| at 4 x n from the start; arguments in d0-d2 and a0-a1, counts left at 0x1000.
| Build: m68k-linux-gnu-as -m68000 -o ste_sound.o ste_sound.s
|        m68k-linux-gnu-objcopy -O binary ste_sound.o ste_sound.bin
        .text
        bra.w   lmc_command             | 0
        bra.w   dma_play                | 4
        bra.w   ym_tone                 | 8
        bra.w   gpip_chain              | 12
        bra.w   gpip_poll               | 16
        bra.w   gpip_loop               | 20
play:   rts                             | 24: a replay's play entry, every frame
        nop

| Sends the LMC1992 command in d0 (function in bits 6-8, value in bits 0-5) with
| the 11-bit mask, and waits as replays do: the transfer has begun when the mask
| register moves, and ended when it is back.
lmc_command:
        move.w  #0x07ff, 0xffff8924.w
        or.w    #0x0400, %d0            | the LMC1992's address, 10
        move.w  %d0, 0xffff8922.w
1:      cmpi.w  #0x07ff, 0xffff8924.w
        beq.s   1b
2:      cmpi.w  #0x07ff, 0xffff8924.w
        bne.s   2b
        rts

| Plays the bytes from a0 to a1 in sound mode d0 with control d1 (1 once, 3 looping).
dma_play:
        bsr.s   set_frame
        move.b  %d0, 0xffff8921.w
        move.b  %d1, 0xffff8901.w
        rts

| Start address a0 and end address a1 into the DMA registers.
set_frame:
        move.l  %a0, %d2
        lea     0xffff8903.w, %a3
        bsr.s   set_address
        move.l  %a1, %d2
        lea     0xffff890f.w, %a3
        bsr.s   set_address
        rts

| Address d2 into the byte registers at a3, a3 + 2 and a3 + 4, high byte first.
set_address:
        swap    %d2
        move.b  %d2, (%a3)
        rol.l   #8, %d2
        move.b  %d2, 2(%a3)
        rol.l   #8, %d2
        move.b  %d2, 4(%a3)
        rts

| YM-2149 voice A alone at tone period d0 and volume d1.
ym_tone:
        move.b  #0, 0xffff8800.w
        move.b  %d0, 0xffff8802.w
        lsr.w   #8, %d0
        move.b  #1, 0xffff8800.w
        move.b  %d0, 0xffff8802.w
        move.b  #7, 0xffff8800.w
        move.b  #0x3e, 0xffff8802.w     | mixer: tone A only
        move.b  #8, 0xffff8800.w
        move.b  %d1, 0xffff8802.w
        rts

| Chains one-shot DMA frames in sound mode d0 on GPIP 7, the edge chosen by d1
| (AER bit 7: 0x80 rising, 0 falling). a0 points to the frames, pairs of start and
| end addresses ending with a start of 0, after which the chain begins again.
| The first frame starts here; the handler counts the frame ends at 0x1000 and
| starts the next frame.
gpip_chain:
        lea     chain_first(%pc), %a2
        move.l  %a0, (%a2)
        lea     chain_next(%pc), %a2
        move.l  %a0, (%a2)
        move.b  %d0, 0xffff8921.w
        lea     frame_end(%pc), %a2
        bsr.s   gpip_on
        bsr.s   next_frame
        rts

| Installs the handler a2 at vector 0x4F, sets GPIP 7's edge from d1 and enables its
| interrupt; the count at 0x1000 starts from 0.
gpip_on:
        move.l  %a2, 0x13c.w
        clr.l   0x1000.w
        andi.b  #0x7f, 0xfffffa03.w     | AER
        or.b    %d1, 0xfffffa03.w
        bset    #7, 0xfffffa07.w        | IERA: GPIP 7
        bset    #7, 0xfffffa13.w        | IMRA
        rts

| Starts the chain's next frame, once.
next_frame:
        movem.l %d2/%a0-%a3, -(%sp)
        lea     chain_next(%pc), %a2
        movea.l (%a2), %a0
        tst.l   (%a0)
        bne.s   1f
        movea.l chain_first(%pc), %a0
1:      lea     8(%a0), %a1
        move.l  %a1, (%a2)
        movea.l 4(%a0), %a1
        movea.l (%a0), %a0
        bsr.w   set_frame
        move.b  #1, 0xffff8901.w
        movem.l (%sp)+, %d2/%a0-%a3
        rts

frame_end:
        addq.l  #1, 0x1000.w
        bsr.s   next_frame
        rte

| Plays a0 to a1 once in sound mode d0 and polls GPIP 7 until the line rises at
| the frame's end; 0x1000 counts the polls that saw it low.
gpip_poll:
        clr.l   0x1000.w
        moveq   #1, %d1
        bsr.w   dma_play
1:      btst    #7, 0xfffffa01.w
        bne.s   2f
        addq.l  #1, 0x1000.w
        bra.s   1b
2:      rts

| Plays a0 to a1 looping in sound mode d0, with GPIP 7's interrupt on the edge d1;
| the handler counts at 0x1000.
gpip_loop:
        lea     count_end(%pc), %a2
        bsr.s   gpip_on
        moveq   #3, %d1
        bra.w   dma_play

count_end:
        addq.l  #1, 0x1000.w
        rte

        .even
chain_first:
        .long   0
chain_next:
        .long   0
