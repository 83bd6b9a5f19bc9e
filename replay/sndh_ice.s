| sndh_ice: the external replay that drives an SNDH file.
|
| The engine loads this routine at the track's play address and the SNDH file
| right after it, at the next even address (the label "music" below). An SNDH
| file starts with three entry branches: +0 init (D0 = sub-tune number),
| +4 exit, +8 play (once per replay tick).
|
|   +0  init: runs the SNDH init with D0 unchanged, so the sub-tune reaches it
|   +8  play: runs the SNDH play
|
| Both save every register the SNDH code might clobber and return by RTS. The
| play entry also restores the status register, as the RTE of the ST's VBL
| handler would: a play routine that leaves the interrupt mask raised does not
| silence the timer interrupts of the rest of the frame.
| Build: m68k-linux-gnu-as -m68000 -o sndh_ice.o sndh_ice.s
|        m68k-linux-gnu-objcopy -O binary sndh_ice.o sndh_ice.bin

        .text
init_entry:
        bra.w   init            | +0
        dc.w    0,0             | +4: padding up to the play entry
play_entry:
        move.w  %sr,-(%sp)      | +8
        movem.l %d0-%d7/%a0-%a6,-(%sp)
        jsr     music+8(%pc)
        movem.l (%sp)+,%d0-%d7/%a0-%a6
        move.w  (%sp)+,%sr
        rts
init:
        movem.l %d0-%d7/%a0-%a6,-(%sp)
        jsr     music(%pc)
        movem.l (%sp)+,%d0-%d7/%a0-%a6
        rts
        .even
music:
