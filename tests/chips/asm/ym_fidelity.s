| The YM-2149 driven the way replays drive it, for the sound measurements of
| ym2149_fidelity_test.cpp: a steady tone (also an ultrasonic one), an envelope
| on voice A, a volume toggled by timer A (a "SID" voice) and a digi-drum whose
| 4-bit samples timer A writes to voice A's volume. One entry per service, each a
| bra.w at 4 x n from the start; arguments in d0-d2 and a0-a1. Timer A runs with
| the prescaler 4 (614400 Hz) and the data in d0, its vector at 0x134 (VR 0x40).
| RAM: 0x1000 timer A calls, 0x1010 the toggled volume, 0x1014 the next sample,
| 0x1018 the end of the samples.
| Build: m68k-linux-gnu-as -m68000 -o ym_fidelity.o ym_fidelity.s
|        m68k-linux-gnu-objcopy -O binary ym_fidelity.o ym_fidelity.bin
        .text
        bra.w   tone                    | 0
        bra.w   envelope                | 4
        bra.w   toggle                  | 8
        bra.w   drum                    | 12
play:   rts                             | 16: a replay's play entry, every frame
        nop

| Voice A plays the tone of period d0 at volume d1, tone only.
tone:   moveq   #7, %d3
        move.b  #0x3e, %d4
        bsr.s   ym_write
        moveq   #0, %d3
        move.b  %d0, %d4
        bsr.s   ym_write
        moveq   #1, %d3
        move.w  %d0, %d4
        lsr.w   #8, %d4
        bsr.s   ym_write
        moveq   #8, %d3
        move.b  %d1, %d4
        bra.s   ym_write

| Voice A follows the envelope of period d0 and shape d1, tone and noise off.
envelope:
        moveq   #7, %d3
        move.b  #0x3f, %d4
        bsr.s   ym_write
        moveq   #8, %d3
        moveq   #0x10, %d4
        bsr.s   ym_write
        moveq   #11, %d3
        move.b  %d0, %d4
        bsr.s   ym_write
        moveq   #12, %d3
        move.w  %d0, %d4
        lsr.w   #8, %d4
        bsr.s   ym_write
        moveq   #13, %d3
        move.b  %d1, %d4
| Register d3 of the YM-2149 takes the value d4.
ym_write:
        move.b  %d3, 0xffff8800.w
        move.b  %d4, 0xffff8802.w
        rts

| Voice A, tone and noise off, toggles between volumes 0 and 15 at each timer A
| interrupt: a square wave of 614400 / (2 x d0) Hz.
toggle: moveq   #7, %d3
        move.b  #0x3f, %d4
        bsr.s   ym_write
        clr.b   0x1010.w
        lea     toggle_irq(%pc), %a2
        bra.s   start_timer_a

| Voice A, tone and noise off, plays the 4-bit samples from a0 to a1, one at
| each timer A interrupt (614400 / d0 Hz); the timer stops after the last one.
drum:   moveq   #7, %d3
        move.b  #0x3f, %d4
        bsr.s   ym_write
        move.l  %a0, 0x1014.w
        move.l  %a1, 0x1018.w
        lea     drum_irq(%pc), %a2
| Timer A on with the handler a2 and the data d0, prescaler 4.
start_timer_a:
        move.b  #0x40, 0xfffffa17.w     | VR: vectors from 0x40, automatic end of interrupt
        move.l  %a2, 0x134.w            | vector 0x4D: timer A
        clr.b   0xfffffa19.w            | TACR: stop
        move.b  %d0, 0xfffffa1f.w       | TADR
        or.b    #0x20, 0xfffffa07.w     | IERA: timer A
        or.b    #0x20, 0xfffffa13.w     | IMRA
        move.b  #1, 0xfffffa19.w        | TACR: prescaler 4
        rts

toggle_irq:
        addq.l  #1, 0x1000.w
        eor.b   #15, 0x1010.w
        move.b  #8, 0xffff8800.w
        move.b  0x1010.w, 0xffff8802.w
        rte

drum_irq:
        addq.l  #1, 0x1000.w
        move.l  %a0, -(%sp)
        movea.l 0x1014.w, %a0
        move.b  #8, 0xffff8800.w
        move.b  (%a0)+, 0xffff8802.w
        move.l  %a0, 0x1014.w
        cmpa.l  0x1018.w, %a0
        bne.s   1f
        clr.b   0xfffffa19.w            | the last sample: timer A stops
1:      movea.l (%sp)+, %a0
        rte
