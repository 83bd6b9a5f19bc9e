| The ST's other I/O registers as replay code uses them: the ACIAs, the video
| registers and the memory configuration. One entry per behaviour, each a bra.w
| at 4 x n from the start; each leaves what it read at 0x1000 and returns.
| Build: m68k-linux-gnu-as -m68000 -o stio.o stio.s
|        m68k-linux-gnu-objcopy -O binary stio.o stio.bin
        .text
        bra.w   midi_send               | 0
        bra.w   acia_status             | 4
        bra.w   video_base              | 8
        bra.w   video_counter           | 12
        bra.w   palette                 | 16
        bra.w   memory_config           | 20

| Sends a MIDI message, waiting for the MIDI ACIA's TDRE before each byte, then
| the IKBD command "mouse off" the same way. 0x1000: -1 once both went out.
midi_send:
        lea     message(%pc), %a0
        moveq   #message_end-message-1, %d7
1:      btst    #1, 0xfffffc04.w        | MIDI status: transmit data register empty?
        beq.s   1b
        move.b  (%a0)+, 0xfffffc06.w
        dbra    %d7, 1b
2:      btst    #1, 0xfffffc00.w        | keyboard status
        beq.s   2b
        move.b  #0x12, 0xfffffc02.w     | IKBD: mouse off
        move.l  #-1, 0x1000.w
        rts

| 0x1000 keyboard status byte, 0x1002 the same as a word, 0x1004 MIDI status,
| 0x1005 MIDI status after a master reset and TOS's set-up (/16, 8N1, receive
| interrupt), 0x1006 keyboard data, 0x1008 a long read of the keyboard ACIA.
acia_status:
        move.b  0xfffffc00.w, 0x1000.w
        move.w  0xfffffc00.w, 0x1002.w
        move.b  0xfffffc04.w, 0x1004.w
        move.b  #0x03, 0xfffffc04.w     | master reset
        move.b  #0x95, 0xfffffc04.w
        move.b  0xfffffc04.w, 0x1005.w
        move.b  0xfffffc02.w, 0x1006.w
        move.l  0xfffffc00.w, 0x1008.w
        rts

| 0x1000-02 the base after reset (high, mid, low); then the screen moves to
| 0x123456 with MOVEP and the STE low byte: 0x1004 high and mid read back with
| MOVEP, 0x1006 low; 0x1007 low after a new middle byte, which clears it;
| 0x1008 a word read of 0xFF8200.
video_base:
        lea     0xffff8200.w, %a0
        move.b  1(%a0), 0x1000.w
        move.b  3(%a0), 0x1001.w
        move.b  0x0d(%a0), 0x1002.w
        move.w  #0x1234, %d0
        movep.w %d0, 1(%a0)
        move.b  #0x56, 0x0d(%a0)
        movep.w 1(%a0), %d1
        move.w  %d1, 0x1004.w
        move.b  0x0d(%a0), 0x1006.w
        move.b  #0x35, 3(%a0)
        move.b  0x0d(%a0), 0x1007.w
        move.w  (%a0), 0x1008.w
        rts

| 0x1000 and 0x1004: the counter read twice (high byte, then mid and low with
| MOVEP). Then two loops that sync to the counter: until its low byte changes,
| and until it is not 0. 0x1008 and 0x100C: their passes.
video_counter:
        lea     0xffff8200.w, %a0
        bsr.s   read_counter
        move.l  %d0, 0x1000.w
        bsr.s   read_counter
        move.l  %d0, 0x1004.w
        moveq   #0, %d2
        move.b  9(%a0), %d1
1:      addq.l  #1, %d2
        cmp.b   9(%a0), %d1
        beq.s   1b
        move.l  %d2, 0x1008.w
        moveq   #0, %d2
2:      addq.l  #1, %d2
        move.b  9(%a0), %d1
        beq.s   2b
        move.l  %d2, 0x100c.w
        rts
| D0 = the counter, A0 = 0xFFFF8200.
read_counter:
        moveq   #0, %d0
        move.b  5(%a0), %d0
        swap    %d0
        movep.w 7(%a0), %d0
        rts

| 0x1000-1F the palette after reset; the 16 words of colours go in with MOVEM
| and come back to 0x1020-3F; 0x1040 colour 0 after a byte write of its low half.
palette:
        lea     0xffff8240.w, %a0
        movem.l (%a0), %d0-%d7
        movem.l %d0-%d7, 0x1000.w
        lea     colours(%pc), %a1
        movem.l (%a1), %d0-%d7
        movem.l %d0-%d7, (%a0)
        movem.l (%a0), %d0-%d7
        movem.l %d0-%d7, 0x1020.w
        move.b  #0xab, 1(%a0)
        move.w  (%a0), 0x1040.w
        rts

| 0x1000 the memory configuration as TOS left it; 0x1001 after setting two
| 512 KB banks; 0x1002 a word read of 0xFF8000.
memory_config:
        move.b  0xffff8001.w, 0x1000.w
        move.b  #0x05, 0xffff8001.w
        move.b  0xffff8001.w, 0x1001.w
        move.w  0xffff8000.w, 0x1002.w
        rts

| Note on, channel 1, middle C, then note off.
message:
        .byte   0x90, 0x3c, 0x7f, 0x80, 0x3c, 0x00
message_end:
        .even
| Every nibble set somewhere: the top one of each word is not a colour bit.
colours:
        .word   0x0000, 0x0fff, 0xf777, 0x0123, 0x8456, 0x0789, 0x0abc, 0x0def
        .word   0xffff, 0x0700, 0x0070, 0x0007, 0x1111, 0x0888, 0x0555, 0x0333
