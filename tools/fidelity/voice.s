| Voice A as a replay plays it: init sets it up from the parameters that follow
| the code, and every call of the play entry writes its registers again, the
| envelope shape only when the envelope is to start again (a write to register
| 13 restarts it). Voices B and C stay silent.
|   params+0  dc.w  tone period (R0, R1)
|         +2  dc.b  mixer (R7)
|         +3  dc.b  volume (R8): 0-15, or 0x10 to follow the envelope
|         +4  dc.b  XORed into the volume at every play call (0: a steady voice)
|         +5  dc.b  envelope shape (R13)
|         +6  dc.w  envelope period (R11, R12)
|         +8  dc.w  play calls between two starts of the envelope (0: init's only)
        .text
        bra.w   init
        dc.w    0,0
play:   lea     params(%pc),%a0
        move.b  4(%a0),%d0
        eor.b   %d0,3(%a0)
        bsr.s   voice
        lea     countdown(%pc),%a1
        tst.w   (%a1)
        beq.s   1f                      | no restarts
        subq.w  #1,(%a1)
        bne.s   1f
        move.w  8(%a0),(%a1)
        bra.s   shape
1:      rts

| R0, R1, R7, R8, R11, R12 from the parameters at a0.
voice:  lea     voice_map(%pc),%a1
        moveq   #6-1,%d3
1:      move.b  (%a1)+,%d1
        moveq   #0,%d2
        move.b  (%a1)+,%d2
        move.b  0(%a0,%d2.w),%d2
        bsr.s   ym_set
        dbra    %d3,1b
        rts

| R13 from the parameters at a0: the envelope starts.
shape:  moveq   #13,%d1
        move.b  5(%a0),%d2

| Writes d2 into YM-2149 register d1.
ym_set: move.b  %d1,0xffff8800.w
        move.b  %d2,0xffff8802.w
        rts

init:   moveq   #0,%d2
        moveq   #9,%d1                  | voices B and C: volume 0
        bsr.s   ym_set
        moveq   #10,%d1
        bsr.s   ym_set
        lea     params(%pc),%a0
        bsr.s   voice
        move.w  8(%a0),%d0              | the first restart after that many calls
        beq.s   1f
        addq.w  #1,%d0
1:      lea     countdown(%pc),%a1
        move.w  %d0,(%a1)
        bra.s   shape

| The registers voice writes, each with its byte of the parameters.
voice_map:
        dc.b    0,1, 1,0, 7,2, 8,3, 11,7, 12,6
countdown:
        dc.w    0
params:
