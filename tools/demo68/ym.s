| Disk track 1: the YM-2149, the replay called once a VBL frame (50 Hz), with
| a SID voice on the lead: MFP timer A flips voice B's volume between the lead
| level and 0 at a little more than twice the note's frequency, so the tone's
| pulse width drifts slowly.
        .equ    TICKS, 1                | play calls per 50 Hz frame
        .equ    ARP_TICKS, 1            | play calls per arpeggio step
        .equ    SID_VOICE, 1
        .equ    MFP_IERA, 0xfffffa07    | interrupt enable A: bit 5 timer A
        .equ    MFP_ISRA, 0xfffffa0f    | in service A
        .equ    MFP_IMRA, 0xfffffa13    | interrupt mask A
        .equ    MFP_TACR, 0xfffffa19    | timer A control: 0 stop, 1-7 delay mode with a prescaler
        .equ    MFP_TADR, 0xfffffa1f    | timer A data
        .include "disk_entry.inc"
start:  bsr     ym_start
        pea     sid_irq(%pc)            | Xbtimer (XBIOS 31): timer A, stopped, vector
        move.w  #0,-(%sp)               | data
        move.w  #0,-(%sp)               | control
        move.w  #0,-(%sp)               | timer A
        move.w  #31,-(%sp)
        trap    #14
        lea     12(%sp),%sp
        bset    #5,MFP_IERA.w
        bset    #5,MFP_IMRA.w
        lea     song_ym(%pc),%a0
        bra     seq_start

        .include "ym_voice.inc"

| Each play call: the timer follows the lead note, the interrupt its volume.
sid_update:
        move.b  LEAD_VOL+1(%a6),SID_LEVEL(%a6)
        move.w  LEAD_NOTE(%a6),%d0
        cmp.w   SID_NOTE(%a6),%d0
        beq.s   1f
        move.w  %d0,SID_NOTE(%a6)
        add.w   %d0,%d0
        lea     sid_timer(%pc),%a0
        move.w  (%a0,%d0.w),%d1
        clr.b   MFP_TACR.w
        move.b  %d1,MFP_TADR.w
        lsr.w   #8,%d1
        move.b  %d1,MFP_TACR.w
1:      rts

sid_irq:
        movem.l %d0/%a0,-(%sp)
        lea     vars(%pc),%a0
        not.b   SID_PHASE(%a0)
        move.b  SID_PHASE(%a0),%d0
        and.b   SID_LEVEL(%a0),%d0
        move.b  #9,YM_SELECT.w
        move.b  %d0,YM_WRITE.w
        bclr    #5,MFP_ISRA.w           | end of service, for the software end-of-interrupt mode
        movem.l (%sp)+,%d0/%a0
        rte

        .even
        .include "ym_tables.inc"
        .include "sid_tables.inc"
        .include "song_ym.inc"
vars:   .space  VARS_SIZE
