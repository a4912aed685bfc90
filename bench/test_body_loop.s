; A test body of 1,000,050 instructions: 16 passes of a 15,625-step
; countdown, then HALT. Assembled from 0x0000 (relative jumps only).

        ld d, 16
outer:  ld bc, 15625
inner:  dec bc
        ld a, b
        or c
        jr nz, inner
        dec d
        jr nz, outer
        halt
