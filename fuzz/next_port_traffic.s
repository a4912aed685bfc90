; NextREG and port traffic for the Next step fuzz target (seeded at 0x8000):
; traps and the DAC on, every register read through 0x243B/0x253B and its
; read value written back, then OUT and IN over the decoded ports.

        nextreg 0xD8, 0x01
        nextreg 0x06, 0x18
        nextreg 0x08, 0x1A
        xor a
regs:   ld bc, 0x243B
        out (c), a
        inc b
        in d, (c)
        out (c), d
        inc a
        jr nz, regs

        ld hl, table + 0x8000
ports:  ld c, (hl)
        inc hl
        ld b, (hl)
        inc hl
        ld a, (hl)
        inc hl
        out (c), a
        in a, (c)
        ld a, b
        or c
        jr nz, ports
done:   jr done

table:  .word 0x7FFD
        .byte 0x17
        .word 0xDFFD
        .byte 0x01
        .word 0x1FFD
        .byte 0x05
        .word 0xEFF7
        .byte 0x08
        .word 0x123B
        .byte 0x03
        .word 0x183B
        .byte 0x85
        .word 0x1C3B
        .byte 0x00
        .word 0x006B
        .byte 0xC3
        .word 0x000B
        .byte 0x83
        .word 0x303B
        .byte 0x01
        .word 0x0057
        .byte 0x40
        .word 0x005B
        .byte 0xE3
        .word 0xBF3B
        .byte 0x02
        .word 0xFF3B
        .byte 0xE0
        .word 0xFFFD
        .byte 0xFE
        .word 0xBFFD
        .byte 0x3F
        .word 0x001F
        .byte 0x80
        .word 0x00DF
        .byte 0x80
        .word 0x00B3
        .byte 0x80
        .word 0x103B
        .byte 0x00
        .word 0x113B
        .byte 0x01
        .word 0x133B
        .byte 0x41
        .word 0x143B
        .byte 0x85
        .word 0x153B
        .byte 0x50
        .word 0x163B
        .byte 0x18
        .word 0x00E3
        .byte 0x80
        .word 0x00E7
        .byte 0xFE
        .word 0x00EB
        .byte 0xFF
        .word 0x003F
        .byte 0x00
        .word 0x00BF
        .byte 0x00
        .word 0x009F
        .byte 0x00
        .word 0x2FFD
        .byte 0x00
        .word 0x3FFD
        .byte 0x11
        .word 0x00FF
        .byte 0x3E
        .word 0xFADF
        .byte 0x00
        .word 0x0037
        .byte 0x00
        .word 0x00FE
        .byte 0x05
        .word 0x0000
        .byte 0x00
