| Disk track 2: STE DMA sound alone. The replay mixes four voices in software -
| the bass on a saw, the lead on a square with a delayed vibrato, the chord as an
| arpeggio on a triangle, and drum samples - into a ring buffer that the DMA
| sound plays in a loop, mono at 12517 Hz. Each play call (50 Hz) renders one
| frame of samples, 250 or 251 (12517 / 50 = 250 + 17/50), three frames ahead
| of the DMA read position.
        .equ    TICKS, 1
        .equ    ARP_TICKS, 1
        .equ    LEVELS, 0x20000         | 3 waves x 16 volumes x 256 bytes, built by init
        .equ    RING, 0x30000           | the DMA sound's loop
        .equ    RING_SIZE, 8192
        .equ    LEAD_START, 3*251       | samples of silence the DMA plays first
        .equ    DMA_CONTROL, 0xffff8901 | bit 0 play, bit 1 loop
        .equ    DMA_START, 0xffff8903   | high, middle, low bytes two addresses apart
        .equ    DMA_END, 0xffff890f
        .equ    DMA_MODE, 0xffff8921    | bit 7 mono, bits 0-1 rate: 1 = 12517 Hz
        .equ    MW_DATA, 0xffff8922     | MicroWire: a data write sends the masked bits
        .equ    MW_MASK, 0xffff8924
        .equ    LMC_DMA_ONLY, 0x402     | LMC1992 (address 10), mix command 000: 2 = DMA +12 dB, no YM

        .equ    BASS_LEVEL, 15          | volumes 0-15
        .equ    LEAD_LEVEL, 15
        .equ    BASS_FLOOR, 11
        .equ    LEAD_FLOOR, 10
        .equ    FALL, 1
        .equ    FALL_MASK, 1            | every other frame
        .equ    CHORD_UP, 12
        .equ    CHORD_LEVEL, 9
        .equ    FRACTION, SEQ_VARS      | fiftieths of a sample carried to the next call
        .equ    PHASES, SEQ_VARS+2      | three 8.8 phases
        .equ    STEPS, SEQ_VARS+8       | three phase steps
        .equ    DRUM_PTR, SEQ_VARS+14
        .equ    DRUM_LEFT, SEQ_VARS+18  | samples of the drum still to play
        .equ    WRITE, SEQ_VARS+20      | next byte of the ring to render
        .equ    VARS_SIZE, SEQ_VARS+24

        .include "disk_entry.inc"
start:  bsr     seq_clear
        bsr     build_levels
        lea     RING,%a0
        move.w  #RING_SIZE/4-1,%d0
2:      clr.l   (%a0)+
        dbf     %d0,2b
        move.l  #RING+LEAD_START,WRITE(%a6)
        move.l  #RING,%d0
        lea     DMA_START.w,%a0
        bsr.s   set_address
        move.l  #RING+RING_SIZE,%d0
        lea     DMA_END.w,%a0
        bsr.s   set_address
        move.b  #0x81,DMA_MODE.w        | mono, 12517 Hz
        move.b  #3,DMA_CONTROL.w        | play, loop
        move.w  #0x07ff,MW_MASK.w       | 11 bits: address and command
        move.w  #LMC_DMA_ONLY,MW_DATA.w
        lea     song_ste(%pc),%a0
        bra     seq_start

| d0 = address, a0 = its high byte register; the middle and low follow 2 and 4 on.
set_address:
        move.b  %d0,4(%a0)
        lsr.l   #8,%d0
        move.b  %d0,2(%a0)
        lsr.l   #8,%d0
        move.b  %d0,(%a0)
        rts

| LEVELS: each wave at volumes 0-15, sample x volume / 15.
build_levels:
        lea     LEVELS,%a1
        lea     ste_saw(%pc),%a0
        bsr.s   1f
        lea     ste_square(%pc),%a0
        bsr.s   1f
        lea     ste_tri(%pc),%a0
1:      moveq   #0,%d2                  | volume
2:      moveq   #0,%d1
3:      move.b  (%a0,%d1.w),%d0
        ext.w   %d0
        muls    %d2,%d0
        divs    #15,%d0
        move.b  %d0,(%a1)+
        addq.w  #1,%d1
        cmp.w   #256,%d1
        bne.s   3b
        addq.w  #1,%d2
        cmp.w   #16,%d2
        bne.s   2b
        rts

on_drum:
        lea     ste_kick(%pc),%a0
        move.w  #ste_kick_end-ste_kick,%d1
        cmp.w   #1,%d0
        beq.s   1f
        lea     ste_snare(%pc),%a0
        move.w  #ste_snare_end-ste_snare,%d1
        cmp.w   #2,%d0
        beq.s   1f
        lea     ste_hat(%pc),%a0
        move.w  #ste_hat_end-ste_hat,%d1
1:      move.l  %a0,DRUM_PTR(%a6)
        move.w  %d1,DRUM_LEFT(%a6)
        rts

| One frame of samples into the ring.
on_tick:
        lea     ste_steps(%pc),%a1
        move.w  BASS_NOTE(%a6),%d0
        add.w   %d0,%d0
        move.w  (%a1,%d0.w),STEPS(%a6)

        move.w  LEAD_NOTE(%a6),%d0
        add.w   %d0,%d0
        move.w  (%a1,%d0.w),%d1
        bsr     seq_vibrato
        move.w  %d1,STEPS+2(%a6)

        bsr     seq_arp
        moveq   #0,%d5                  | arpeggio volume
        tst.w   %d0
        beq.s   6f
        add.w   %d0,%d0
        move.w  (%a1,%d0.w),STEPS+4(%a6)
        moveq   #CHORD_LEVEL,%d5
6:
        | the three voices' level tables
        lea     LEVELS,%a2
        move.w  BASS_VOL(%a6),%d0
        lsl.w   #8,%d0
        adda.w  %d0,%a2
        lea     LEVELS+4096,%a3
        move.w  LEAD_VOL(%a6),%d0
        lsl.w   #8,%d0
        adda.w  %d0,%a3
        lea     LEVELS+8192,%a4
        lsl.w   #8,%d5
        adda.w  %d5,%a4

        move.w  #250-1,%d7              | samples of this call, less one for dbf
        add.w   #17,FRACTION(%a6)
        cmp.w   #50,FRACTION(%a6)
        blo.s   7f
        sub.w   #50,FRACTION(%a6)
        addq.w  #1,%d7
7:      movem.w PHASES(%a6),%d1-%d3
        movea.l DRUM_PTR(%a6),%a0
        move.w  DRUM_LEFT(%a6),%d6
        movea.l WRITE(%a6),%a5
8:      add.w   STEPS(%a6),%d1
        move.w  %d1,%d4
        lsr.w   #8,%d4
        move.b  (%a2,%d4.w),%d0
        add.w   STEPS+2(%a6),%d2
        move.w  %d2,%d4
        lsr.w   #8,%d4
        add.b   (%a3,%d4.w),%d0
        add.w   STEPS+4(%a6),%d3
        move.w  %d3,%d4
        lsr.w   #8,%d4
        add.b   (%a4,%d4.w),%d0
        tst.w   %d6
        beq.s   9f
        add.b   (%a0)+,%d0
        subq.w  #1,%d6
9:      move.b  %d0,(%a5)+
        cmpa.l  #RING+RING_SIZE,%a5
        bne.s   10f
        lea     RING,%a5
10:     dbf     %d7,8b
        movem.w %d1-%d3,PHASES(%a6)
        move.l  %a0,DRUM_PTR(%a6)
        move.w  %d6,DRUM_LEFT(%a6)
        move.l  %a5,WRITE(%a6)
        rts

        .even
        .include "ste_tables.inc"
        .include "song_ste.inc"
vars:   .space  VARS_SIZE
