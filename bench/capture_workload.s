; The capture benchmark's stand-in 48K ROM, assembled from 0x0000:
;   pasmo --bin capture_workload.s capture_workload.bin
; Keeps rewriting the screen and its attributes with a pattern that changes
; on every pass, so that each video frame differs from the one before.

        org 0
        di
        ld sp, 0x7F00
        ld a, 1
        out (0xFE), a
        ld c, 0
pass:   ld hl, 0x4000
        ld de, 0x1B00
fill:   ld a, c
        xor l
        ld (hl), a
        inc hl
        dec de
        ld a, d
        or e
        jr nz, fill
        inc c
        jr pass
