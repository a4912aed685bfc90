; A stand-in for the 48K BASIC prompt's idle: the same handler shape as
; next_idle_os.s in ROM at 0x0038 (pasmo).

        org 0
        di
        ld sp,0xff58
        im 1
        ei
idle:   halt
        jr idle
        org 0x38
        push af
        push bc
        push de
        push hl
        ld hl,(0x5c78)
        inc hl
        ld (0x5c78),hl
        ld hl,0x5c00
        ld bc,0xfefe
scan:   in a,(c)
        ld (hl),a
        inc hl
        rlc b
        jr c,scan
        ld b,195
delay:  djnz delay
        pop hl
        pop de
        pop bc
        pop af
        ei
        ret
