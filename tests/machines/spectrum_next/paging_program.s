; Pages through 0x7FFD, 0xDFFD, 0x1FFD, 0xEFF7 and NextREG 0x56/0x8E/0x8F,
; checking its own view of memory and the registers read back through
; 0x253B. Runs at 0x8000 (slot 4 stays page 4 throughout); results go to
; 0x9000 onwards. No stack: slots 6 and 7 move.

        nextreg 0x03, 0x03      ; leave config mode
        ld a, 0x55
        ld (0x4000), a          ; bank 5

        ld bc, 0x7FFD
        ld a, 0x03
        out (c), a              ; bank 3 at 0xC000
        ld a, 0x33
        ld (0xC000), a
        ld a, 0x04
        out (c), a              ; bank 4
        ld a, 0x44
        ld (0xC000), a
        ld a, 0x03
        out (c), a
        ld a, (0xC000)
        ld (0x9000), a          ; 0x33

        ld bc, 0x243B
        ld a, 0x8E
        out (c), a
        inc b
        in a, (c)
        ld (0x9001), a          ; 0x38: bank 3, bit 3 always set

        ld bc, 0xDFFD
        ld a, 0x01
        out (c), a              ; bank 11
        ld a, 0xBB
        ld (0xC000), a
        ld bc, 0x243B
        ld a, 0x56
        out (c), a
        inc b
        in a, (c)
        ld (0x9002), a          ; 22
        ld bc, 0xDFFD
        xor a
        out (c), a              ; bank 3 again
        nextreg 0x56, 22        ; bank 11's first page through the MMU
        ld a, (0xC000)
        ld (0x9003), a          ; 0xBB

        ld bc, 0x1FFD
        ld a, 0x01
        out (c), a              ; +3 special configuration 0: RAM at 0x0000
        ld a, 0x5A
        ld (0x0000), a
        ld a, (0x0000)
        ld (0x9004), a          ; 0x5A
        ld bc, 0x243B
        ld a, 0x8E
        out (c), a
        inc b
        in a, (c)
        ld (0x9005), a          ; 0x38: bit 2 never shows
        dec b
        ld a, 0x52
        out (c), a
        inc b
        in a, (c)
        ld (0x9006), a          ; 2

        ld bc, 0x1FFD
        xor a
        out (c), a              ; back to the ROM at 0x0000
        ld bc, 0x243B
        ld a, 0x50
        out (c), a
        inc b
        in a, (c)
        ld (0x9007), a          ; 0xFF

        ld bc, 0xEFF7
        ld a, 0x08
        out (c), a              ; RAM 0 at 0x0000
        ld a, (0x0000)
        ld (0x9008), a          ; 0x5A

        nextreg 0x8E, 0x58      ; bank 5 at 0xC000
        ld a, (0xC000)
        ld (0x9009), a          ; 0x55

        ld bc, 0x7FFD
        ld a, 0xC5
        out (c), a              ; bank 5, bits 7-6 set
        nextreg 0x8F, 0x02      ; Pentagon 512: bits 7-6 extend the bank
        ld bc, 0x243B
        ld a, 0x56
        out (c), a
        inc b
        in a, (c)
        ld (0x900A), a          ; 2 * 29 = 58
        nextreg 0x8F, 0x00
        ld a, (0xC000)
        ld (0x900B), a          ; 0x55

        ld bc, 0x7FFD
        ld a, 0x23
        out (c), a              ; bank 3, locked
        ld a, 0x24
        out (c), a              ; ignored
        ld a, (0xC000)
        ld (0x900C), a          ; 0x33
        ld bc, 0x243B
        ld a, 0x08
        out (c), a
        inc b
        in a, (c)
        ld (0x900D), a          ; 0x10: bit 7 clear while locked
done:   jr done
