; A stand-in loader ROM that never goes idle, assembled from 0x0000: one
; pass of its loop takes 4010 T-states, which no frame length is a multiple
; of, so the frames end at a different program counter every time.

        di
start:  .rept 1000
        nop
        .endr
        jp start
