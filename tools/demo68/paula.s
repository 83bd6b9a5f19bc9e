| Disk track 3: Amiga Paula alone, the replay called once a frame (50 Hz).
| Channel 0 (left) plays the bass on a saw, 1 (right) the lead on a pulse with a
| delayed vibrato, 2 (right) the chord as an arpeggio on a triangle, 3 (left) the
| drums as one-shot samples that end on a looped word of silence.
        .equ    TICKS, 1
        .equ    ARP_TICKS, 1
        .equ    PAULA, 0xdff000
        .equ    DMACON, 0x96            | set/clear: bit 15 set, 9 DMA enable, 0-3 channels
        .equ    AUD0, 0xa0              | channel c at AUD0 + 16c: location, length in words, period, volume 0-64
        .equ    AUDLEN, 4
        .equ    AUDPER, 6
        .equ    AUDVOL, 8
        .equ    DRUM_PERIOD, 160        | the rate the drum samples were made for

        .equ    BASS_LEVEL, 52          | volumes 0-64
        .equ    LEAD_LEVEL, 64
        .equ    BASS_FLOOR, 34
        .equ    LEAD_FLOOR, 40
        .equ    FALL, 2
        .equ    FALL_MASK, 0            | every frame
        .equ    CHORD_UP, 24
        .equ    CHORD_LEVEL, 28
        .equ    DRUM_NEW, SEQ_VARS      | drum to start at this call, 0 none
        .equ    VARS_SIZE, SEQ_VARS+2

        .include "disk_entry.inc"
start:  bsr     seq_clear
        lea     PAULA,%a5
        move.w  #0x000f,DMACON(%a5)     | channels 0-3 off
        lea     paula_saw(%pc),%a0
        move.l  %a0,AUD0(%a5)
        lea     paula_pulse(%pc),%a0
        move.l  %a0,AUD0+16(%a5)
        lea     paula_tri(%pc),%a0
        move.l  %a0,AUD0+32(%a5)
        lea     silence(%pc),%a0
        move.l  %a0,AUD0+48(%a5)
        moveq   #3,%d0
        lea     AUD0(%a5),%a0
2:      move.w  #16,AUDLEN(%a0)         | 32-byte waves; the silence plays the same
        move.w  #400,AUDPER(%a0)
        clr.w   AUDVOL(%a0)
        lea     16(%a0),%a0
        dbf     %d0,2b
        move.w  #1,AUD0+48+AUDLEN(%a5)
        move.w  #0x820f,DMACON(%a5)     | DMA on, channels 0-3
        lea     song_paula(%pc),%a0
        bra     seq_start

on_drum:
        move.w  %d0,DRUM_NEW(%a6)
        rts


on_tick:
        lea     PAULA,%a5
        lea     paula_periods(%pc),%a1
        move.w  BASS_NOTE(%a6),%d0
        add.w   %d0,%d0
        move.w  (%a1,%d0.w),AUD0+AUDPER(%a5)
        move.w  BASS_VOL(%a6),AUD0+AUDVOL(%a5)

        move.w  LEAD_NOTE(%a6),%d0
        add.w   %d0,%d0
        move.w  (%a1,%d0.w),%d1
        bsr     seq_vibrato
        move.w  %d1,AUD0+16+AUDPER(%a5)
        move.w  LEAD_VOL(%a6),AUD0+16+AUDVOL(%a5)

        bsr     seq_arp
        moveq   #0,%d3
        tst.w   %d0
        beq.s   6f
        add.w   %d0,%d0
        move.w  (%a1,%d0.w),AUD0+32+AUDPER(%a5)
        moveq   #CHORD_LEVEL,%d3
6:      move.w  %d3,AUD0+32+AUDVOL(%a5)

        move.w  DRUM_NEW(%a6),%d0
        beq.s   9f
        clr.w   DRUM_NEW(%a6)
        lea     paula_kick(%pc),%a0
        move.w  #(paula_kick_end-paula_kick)/2,%d1
        moveq   #64,%d2
        cmp.w   #1,%d0
        beq.s   7f
        lea     paula_snare(%pc),%a0
        move.w  #(paula_snare_end-paula_snare)/2,%d1
        moveq   #48,%d2
        cmp.w   #2,%d0
        beq.s   7f
        lea     paula_hat(%pc),%a0
        move.w  #(paula_hat_end-paula_hat)/2,%d1
        moveq   #36,%d2
7:      move.w  #0x0008,DMACON(%a5)     | channel 3 off, then on: it starts at the new location
        move.l  %a0,AUD0+48(%a5)
        move.w  %d1,AUD0+48+AUDLEN(%a5)
        move.w  #DRUM_PERIOD,AUD0+48+AUDPER(%a5)
        move.w  %d2,AUD0+48+AUDVOL(%a5)
        move.w  #0x8008,DMACON(%a5)
        lea     silence(%pc),%a0        | taken when the sample ends
        move.l  %a0,AUD0+48(%a5)
        move.w  #1,AUD0+48+AUDLEN(%a5)
9:      rts

        .even
silence: dc.w   0
        .include "paula_tables.inc"
        .include "song_paula.inc"
vars:   .space  VARS_SIZE
