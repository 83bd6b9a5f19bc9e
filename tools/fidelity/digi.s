| Volume samples from an MFP timer, as a digi-drum replay plays them: timer A
| (delay mode, prescaler 4) interrupts at 2457600 / (4 x data) Hz and writes the
| next 4-bit sample into voice A's volume, tone and noise off. The samples
| follow the code, from `samples` to a negative byte.
|   D0 at init: timer A data << 16 | frames between two starts of the samples
|               (0: the samples loop for ever)
        .text
        bra.w   init
        dc.w    0,0
play:   lea     countdown(%pc),%a1
        tst.w   (%a1)
        beq.s   1f                      | looping
        subq.w  #1,(%a1)
        bne.s   1f
        move.w  interval(%pc),(%a1)
        lea     samples(%pc),%a0
        lea     cursor(%pc),%a1
        move.l  %a0,(%a1)
1:      rts

timer_a:
        movem.l %d0/%a0-%a1,-(%sp)
        lea     cursor(%pc),%a1
        movea.l (%a1),%a0
        move.b  (%a0)+,%d0
        bpl.s   1f
        move.w  interval(%pc),%d0       | at the end: loop, or keep the last sample
        bne.s   2f
        lea     samples(%pc),%a0
        move.b  (%a0)+,%d0
1:      move.l  %a0,(%a1)
        move.b  #8,0xffff8800.w         | R8: voice A volume
        move.b  %d0,0xffff8802.w
2:      movem.l (%sp)+,%d0/%a0-%a1
        bclr    #5,0xfffffa0f.w         | ISRA: timer A served
        rte

init:   move.b  #7,0xffff8800.w         | R7: tone and noise off everywhere
        move.b  #0x3f,0xffff8802.w
        moveq   #8,%d1                  | R8-R10: volumes 0
1:      move.b  %d1,0xffff8800.w
        move.b  #0,0xffff8802.w
        addq.b  #1,%d1
        cmp.b   #11,%d1
        bne.s   1b
        lea     interval(%pc),%a1
        move.w  %d0,(%a1)
        lea     countdown(%pc),%a1      | the first start at the first frame
        move.w  #1,(%a1)
        lea     samples(%pc),%a0
        tst.w   %d0
        bne.s   2f
        move.w  #0,(%a1)                | looping: start at once
        bra.s   3f
2:      lea     quiet(%pc),%a0          | until then, nothing to play
3:      lea     cursor(%pc),%a1
        move.l  %a0,(%a1)
        lea     timer_a(%pc),%a1        | vector: (VR & 0xF0) * 4 + 0x34
        moveq   #0,%d1
        move.b  0xfffffa17.w,%d1
        and.b   #0xf0,%d1
        lsl.w   #2,%d1
        movea.w %d1,%a0
        move.l  %a1,0x34(%a0)
        move.b  #0,0xfffffa19.w         | TACR: stopped
        swap    %d0
        move.b  %d0,0xfffffa1f.w        | TADR
        bset    #5,0xfffffa07.w         | IERA: timer A
        bset    #5,0xfffffa13.w         | IMRA: timer A
        move.b  #1,0xfffffa19.w         | TACR: delay mode, prescaler 4
        rts

interval:
        dc.w    0
countdown:
        dc.w    0
cursor: dc.l    0
quiet:  dc.b    -1
        .even
samples:
