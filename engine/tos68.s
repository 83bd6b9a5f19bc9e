| The emulated machine's ROM: the part of TOS that replays meet.
|
| The engine links this at 0x3F7000, below the screen at the top of RAM, and
| copies it there at every track start,
| then points the vectors and system variables at it (engine/tos68.cpp). The
| 68000 code here does what is simplest in 68000 code: entering and leaving
| the traps, calling a Supexec routine, counting the 200 Hz system timer. Each
| ILLEGAL opcode in it is a host call: the engine answers it in C++ (the GEMDOS
| memory calls, the BIOS and XBIOS functions, one step of the Dosound script)
| and the 68000 goes on after it.
|
|   TRAP #1  (GEMDOS)  gemdos_call:  Malloc, Mfree, Mshrink, Mxalloc, Super, Sversion
|   TRAP #13 (BIOS)    bios_call:    Setexc
|   TRAP #14 (XBIOS)   Supexec here; every other function at xbios_call
|   timer C (200 Hz)   _hz_200; every fourth tick the Dosound step
|                      (timer_c_call) and the etv_timer routine, as TOS does
|
| The host finds the entries through the directory at offset 0x64.
| Build: replay/assemble.sh engine/tos68.s engine/tos68.bin 0x3F7000

        .text
| Operating-system headers: _sysbase points at the ST's (TOS 1.04) or at the
| STE's (TOS 1.62).
st_header:
        bra.s   reset                   | os_entry
        dc.w    0x0104                  | os_version
        dc.l    reset                   | reseth
        dc.l    st_header               | os_beg
        dc.l    rom_end                 | os_end: end of the system's RAM
        dc.l    0                       | os_rsv1
        dc.l    0                       | os_magic
        dc.l    0x04061989              | os_date, MMDDYYYY
        dc.w    0x0007                  | os_conf: PAL, UK
        dc.w    0x1286                  | os_dosdate: 1989-04-06
        dc.l    0                       | p_root
        dc.l    kbshift                 | pkbshift
        dc.l    basepage                | p_run
        dc.l    0                       | os_rsv2
ste_header:
        bra.s   reset
        dc.w    0x0162
        dc.l    reset
        dc.l    ste_header
        dc.l    rom_end
        dc.l    0
        dc.l    0
        dc.l    0x01011990
        dc.w    0x0007
        dc.w    0x1421                  | 1990-01-01
        dc.l    0
        dc.l    kbshift
        dc.l    basepage
        dc.l    0

reset:
return:
        rts
| The engine copies this to address 0, where every empty exception vector
| points: an exception without a handler returns at once.
exception_return:
        rte
| The directory the host reads, in this order.
        dc.l    gemdos_call, bios_call, xbios_call, timer_c_call
        dc.l    gemdos, bios, xbios, timer_c
        dc.l    return, critic, kbdvectors, iorec
        dc.l    vblqueue, cookie_jar, st_header, ste_header
        dc.l    rom_end, sound_script, exception_return

| etv_critic: a critical error is answered "abort".
critic:
        moveq   #-1,%d0
        rts

gemdos:
gemdos_call:
        illegal                         | function number at 6(sp), arguments above it
        rte

bios:
bios_call:
        illegal
        rte

xbios:
        cmpi.w  #38,6(%sp)
        beq.s   supexec
xbios_call:
        illegal
        rte
| Supexec(routine): runs the routine; its D0 is the answer, every other
| register comes back as it was.
supexec:
        movem.l %d1-%d7/%a0-%a6,-(%sp)
        movea.l 56+8(%sp),%a0
        jsr     (%a0)
        movem.l (%sp)+,%d1-%d7/%a0-%a6
        rte

| The 200 Hz system timer. The fourth ticks are quick too while no sound
| script runs and etv_timer is the plain return.
timer_c:
        addq.l  #1,0x4ba.w              | _hz_200
        subq.w  #1,divider
        beq.s   2f
1:      bclr    #5,0xfffffa11.w         | ISRB: timer C served
        rte
2:      move.w  #4,divider
        tst.l   sound_script
        bne.s   3f
        cmpi.l  #return,0x400.w
        beq.s   1b
3:      movem.l %d0-%d7/%a0-%a6,-(%sp)
timer_c_call:
        illegal                         | a step of the Dosound script
        move.w  0x442.w,-(%sp)          | _timr_ms
        movea.l 0x400.w,%a0             | etv_timer
        jsr     (%a0)
        addq.l  #2,%sp
        movem.l (%sp)+,%d0-%d7/%a0-%a6
        bra.s   1b

        .even
| Kbdvbase: the keyboard and MIDI handlers, each a plain return.
kbdvectors:
        .rept   9
        dc.l    return
        .endr
| Iorec: an empty four-byte input buffer.
iorec_buffer:
        dc.l    0
iorec:
        dc.l    iorec_buffer            | buffer
        dc.w    4                       | size
        dc.w    0, 0                    | head, tail
        dc.w    0, 3                    | low and high marks
| _vblqueue: eight empty slots.
vblqueue:
        .rept   8
        dc.l    0
        .endr
| The cookie jar of an STE: an STE (_MCH), the YM-2149 and 8-bit DMA sound
| (_SND), then the end entry with the jar's size in entries.
cookie_jar:
        dc.l    0x5f4d4348, 0x00010000  | "_MCH"
        dc.l    0x5f534e44, 3           | "_SND"
        dc.l    0, 8
        .rept   5
        dc.l    0, 0
        .endr
| The Dosound script's next command, 0 when none runs (kept by the host).
sound_script:
        dc.l    0
kbshift:
        dc.w    0
divider:
        dc.w    4
| The basepage of the running program, as p_run shows it: empty.
basepage:
        .rept   64
        dc.l    0
        .endr
rom_end:
