; The program of a snapshot that prints through the ROM as most 128K games
; do: it pages 48 BASIC in by 0x7FFD (bank 0 stays at 0xC000; a 48K's locked
; port ignores the write), opens channel 2 with CALL 0x1601 and prints "HI"
; and then a star a second with RST 0x10.

        org 0x8000
start:  di
        ld sp, 0x9D00
        ld bc, 0x7FFD
        ld a, 0x10
        out (c), a
        im 1
        ld a, 2
        call 0x1601
        ld a, 'H'
        rst 0x10
        ld a, 'I'
        rst 0x10
        ei
star:   ld a, '*'
        rst 0x10
        ld b, 50
second: halt
        djnz second
        jr star
