; Reads the keyboard once a frame, as a program waiting in HALT for the frame
; interrupt does (IM 2, every vector at 0x8181: EI, RET). After each
; interrupt it counts down the word at 0x9300 (26 T-states a step), then logs
; four half-rows from 0xA000 as read (bit 0 = down): A8 low (CAPS SHIFT, Z, X,
; C, V), A9 low (A, S, D, F, G), A13 low (P, O, I, U, Y) and A15 low (SPACE,
; SYMBOL SHIFT, M, N, B). Runs at 0x8000, assembled from origin 0.

        di
        ld hl, 0x9000
        ld de, 0x9001
        ld bc, 256
        ld (hl), 0x81
        ldir
        ld hl, 0xc9fb
        ld (0x8181), hl
        ld a, 0x90
        ld i, a
        im 2
        ld ix, 0xa000
        ei
frame:  halt
        ld bc, (0x9300)
wait:   ld a, b
        or c
        jr z, read
        dec bc
        jr wait
read:   ld a, 0xfe
        in a, (0xfe)
        ld (ix+0), a
        ld a, 0xfd
        in a, (0xfe)
        ld (ix+1), a
        ld a, 0xdf
        in a, (0xfe)
        ld (ix+2), a
        ld a, 0x7f
        in a, (0xfe)
        ld (ix+3), a
        ld de, 4
        add ix, de
        jr frame
