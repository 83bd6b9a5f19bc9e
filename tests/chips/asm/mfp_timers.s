| Timer-driven replay skeleton for the MFP and YM-2149 tests.
| Entry 0 (init): installs the timer A and timer C handlers, turns the YM's tones
| and noise off and starts timer A (prescaler 200, data 246: about 50 Hz) and
| timer C (prescaler 64, data 192: 200 Hz). Entry 8 (play): returns at once.
| Timer A counts its calls at 0x1000; timer C counts at 0x1004 and flips YM
| voice 0 between volume 0 and 15, so the YM output shows when it ran.
| Build: m68k-linux-gnu-as -m68000 -o mfp_timers.o mfp_timers.s
|        m68k-linux-gnu-objcopy -O binary mfp_timers.o mfp_timers.bin
        .text
init:   bra.w   setup
        .word   0, 0
play:   rts
        nop
setup:  lea     timer_a(%pc), %a0
        move.l  %a0, 0x134.w            | VR 0x40: vector 0x4D, timer A
        lea     timer_c(%pc), %a0
        move.l  %a0, 0x114.w            | vector 0x45, timer C
        move.b  #7, 0xffff8800.w        | YM mixer: everything off
        move.b  #0x3f, 0xffff8802.w
        clr.b   0xfffffa19.w            | TACR: stop
        move.b  #246, 0xfffffa1f.w      | TADR
        move.b  #7, 0xfffffa19.w        | TACR: prescaler 200
        move.b  #192, 0xfffffa23.w      | TCDR
        move.b  #0x50, 0xfffffa1d.w     | TCDCR: timer C prescaler 64
        or.b    #0x20, 0xfffffa07.w     | IERA: timer A
        or.b    #0x20, 0xfffffa13.w     | IMRA
        or.b    #0x20, 0xfffffa09.w     | IERB: timer C
        or.b    #0x20, 0xfffffa15.w     | IMRB
        rts
timer_a:
        addq.l  #1, 0x1000.w
        rte
timer_c:
        addq.l  #1, 0x1004.w
        eor.b   #15, 0x1008.w
        move.b  #8, 0xffff8800.w
        move.b  0x1008.w, 0xffff8802.w
        rte
