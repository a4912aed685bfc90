; A stand-in 48K ROM for the live picture test: vertical stripes in eight
; colour bands, and border stripes changed at fixed times after each
; interrupt, so that every frame is the same.
        org 0
        di
        jp start
        ds 0x38 - $, 0
        ei
        ret
start:  ld sp, 0
        ld hl, 0x4000
        ld bc, 0x1800
pixels: ld (hl), 0xF0
        inc hl
        dec bc
        ld a, b
        or c
        jr nz, pixels
        ld hl, 0x5800
        ld bc, 0x0300
attrs:  ld a, h             ; paper from the screen third, ink from the column
        sub 0x58
        rlca
        rlca
        rlca
        ld e, a
        ld a, l
        rrca
        rrca
        and 7
        or e
        ld (hl), a
        inc hl
        dec bc
        ld a, b
        or c
        jr nz, attrs
        im 1
        ei
frame:  halt
        ld c, 0
stripe: ld a, c
        and 7
        out (0xFE), a
        ld b, 200
wait:   djnz wait
        inc c
        ld a, c
        cp 24
        jr nz, stripe
        jr frame
        ds 0x4000 - $, 0xFF
