; The classic busy-frame benchmark's program (pasmo --bin classic_busy_frame.s b.bin):
; with IM 1 interrupts on, keeps filling screen pixels and attributes
; in contended memory and computing in uncontended memory.
        org 0x8000
        ld sp,0xF000
        ei
loop:   ld hl,0x4000
        ld de,0x4001
        ld bc,0x0040
        ld (hl),a
        ldir
        ld hl,0x5800
        ld (hl),a
        inc hl
        ld (hl),b
        ld b,32
work:   add a,b
        rlca
        xor 0x5A
        push bc
        pop bc
        djnz work
        jr loop
