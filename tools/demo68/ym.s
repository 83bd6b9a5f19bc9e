| Disk track 1: the YM-2149 alone, the replay called once a VBL frame (50 Hz).
        .equ    TICKS, 1                | play calls per 50 Hz frame
        .equ    ARP_TICKS, 1            | play calls per arpeggio step
        .include "disk_entry.inc"
start:  bsr     ym_start
        lea     song_ym(%pc),%a0
        bra     seq_start
        .include "ym_voice.inc"
        .even
        .include "ym_tables.inc"
        .include "song_ym.inc"
vars:   .space  VARS_SIZE
