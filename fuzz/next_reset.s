; A soft reset for the Next step fuzz target (seeded at 0x8000): a border
; colour, then NextREG 0x02 asks for the reset, which ends the frame. The last
; byte makes the sum of the input's bytes one that also takes a screenshot.
        ld a, 2
        out (0xFE), a
        nextreg 0x02, 0x01
        jr $
        .byte 0x57
