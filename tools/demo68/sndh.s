| An SNDH file of two sub-tunes on the YM-2149, the replay called by timer C at
| 200 Hz: init at +0 with D0 = sub-tune (1 or 2), exit at +4, play at +8. The
| lead's envelopes run at 50 Hz (every fourth call), the arpeggio every other call.
        .equ    TICKS, 4
        .equ    ARP_TICKS, 2
        .text
        bra.w   init                    | +0
        bra.w   exit                    | +4
        bra.w   play                    | +8
        .ascii  "SNDH"
        .ascii  "TITL"
        .asciz  "Harbour Suite"
        .ascii  "COMM"
        .asciz  "Chiptide project"
        .ascii  "CONV"
        .asciz  "make_demo68"
| The sub-tune count and the rate come first, where a reader that stops at
| tags it does not know still finds them.
        .include "sndh_tags.inc"        | ##, TC, TIME, FRMS, #!SN
        .ascii  "YEAR"
        .asciz  "2026"
        .ascii  "FLAG"
        .asciz  "y"                     | the YM-2149 alone
        .ascii  "HDNS"
        .even
        .include "seq.inc"
init:   with_vars start
exit:   with_vars ym_start
play:   with_vars seq_play
| d0 = sub-tune
start:  move.w  %d0,%d7
        bsr     ym_start
        lea     song_sndh1(%pc),%a0
        cmp.w   #2,%d7
        bne.s   1f
        lea     song_sndh2(%pc),%a0
1:      bra     seq_start
        .include "ym_voice.inc"
        .even
        .include "ym_tables.inc"
        .include "song_sndh1.inc"
        .include "song_sndh2.inc"
vars:   .space  VARS_SIZE
