; The program of a snapshot that reports the mode it runs in: NextREG 0x07
; and 0x08 read through ports 0x243B/0x253B, what a write to 0x7FFD does to
; the byte at 0xC000, and the passes of a 38 T-state loop between two frame
; interrupts. Everything lives in bank 2 (0x8000-0xBFFF, uncontended on
; every timing), so paging 0xC000 cannot move it. Results from 0x9000:
; NextREG 0x07, NextREG 0x08, 0xC000 before and after the write, the loop
; count (16 bits).

frames  equ 0x9010

        org 0x8000
start:  di
        ld sp, 0x9D00
        ld a, 0x9E
        ld i, a
        im 2
        ld bc, 0x243B
        ld a, 0x07
        out (c), a
        inc b
        in a, (c)
        ld (0x9000), a
        dec b
        ld a, 0x08
        out (c), a
        inc b
        in a, (c)
        ld (0x9001), a
        ld a, (0xC000)
        ld (0x9002), a
        ld bc, 0x7FFD
        ld a, 0x17              ; bank 7, ROM 1
        out (c), a
        ld a, (0xC000)
        ld (0x9003), a
        xor a
        ld (frames), a
        ei
        halt                    ; the first interrupt starts the count
        ld hl, 0
count:  inc hl                  ; 6
        ld a, (frames)          ; 13
        cp 2                    ; 7
        jr c, count             ; 12
        ld (0x9004), hl
        di
spin:   jr spin

; Interrupt: 19 T-states to take it, 75 here.
handler:
        push af
        ld a, (frames)
        inc a
        ld (frames), a
        pop af
        ei
        ret

        org 0x9E00
        rept 257
        defb 0x9F
        endm

        org 0x9F9F
        jp handler
