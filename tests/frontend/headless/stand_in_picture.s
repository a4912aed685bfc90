; A stand-in for a classic Spectrum ROM (48.rom, 128-0.rom, 128-1.rom),
; assembled from 0x0000: a red border, a screen of white ink on blue paper
; (each byte four ink pixels, then four paper pixels), then it halts from
; frame to frame. The frame interrupt records what the machine's inputs
; were at the start of the frame: keyboard half-row 6 (ENTER …) at 0x7E00,
; the Kempston mouse's X, Y and buttons at 0x7E01 to 0x7E03 (RAM on the 16K too).

        org 0
        di
        ld sp, 0x7F00
        ld a, 2
        out (0xFE), a
        ld hl, 0x5800
        ld de, 0x5801
        ld bc, 767
        ld (hl), 0x0F
        ldir
        ld hl, 0x4000
        ld de, 0x4001
        ld bc, 6143
        ld (hl), 0xF0
        ldir
        im 1
        ei
idle:   halt
        jr idle

        ds 0x38 - $
        push af
        push bc
        ld bc, 0xBFFE
        in a, (c)
        ld (0x7E00), a
        ld bc, 0xFBDF
        in a, (c)
        ld (0x7E01), a
        ld bc, 0xFFDF
        in a, (c)
        ld (0x7E02), a
        ld bc, 0xFADF
        in a, (c)
        ld (0x7E03), a
        pop bc
        pop af
        ei
        ret
