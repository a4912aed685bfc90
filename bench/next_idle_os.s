; An idle OS for the Next's idle benches: an IM 1 handler of about 3,000
; T-states (frame counter at 0x5C78, a scan of the 8 keyboard rows, a wait)
; then HALT. Assembled from origin 0 (z80-unknown-coff-as -march=z80n), run
; at 0x8000; the handler is copied to RAM paged at 0x0000.

        di
        ld sp, 0xf000
        nextreg 0x50, 20
        ld hl, 0x8000 + handler
        ld de, 0x0038
        ld bc, handler_end - handler
        ldir
        im 1
        ei
idle:
        halt
        jr idle
handler:
        push af
        push bc
        push de
        push hl
        ld hl, (0x5c78)
        inc hl
        ld (0x5c78), hl
        ld hl, 0x5c00
        ld bc, 0xfefe
scan:
        in a, (c)
        ld (hl), a
        inc hl
        rlc b
        jr c, scan
        ld b, 195
delay:
        djnz delay
        pop hl
        pop de
        pop bc
        pop af
        ei
        ret
handler_end:
