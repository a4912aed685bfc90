; Leaves the Next in a known state for the debug state tests: border 5,
; AY register 7 of chip 0 set to 0x38, NextREG 0x7F set to 0x42, and the SD
; card in slot 0 initialised (CMD0, CMD8, CMD55 + ACMD41) with sectors 10
; and 9 written by CMD24, each holding the bytes 0x00-0xFF twice. Runs at
; 0x8000 with relative jumps only and ends in a loop on its last instruction.

        .include "machines/spectrum_next/sd_spi.inc"

        ; CMD24 of the 512 bytes at 0xC000 to sector `s0`, then the data
        ; response and the busy time.
        .macro WRITE_SECTOR s0
        SEND 0x58, 0x00, 0x00, 0x00, \s0, 0xFF
        RESPONSE
        ld a, 0xFF
        out (c), a
        ld a, 0xFE
        out (c), a              ; data token
        ld hl, 0xC000
        ld b, 0
        otir
        otir
        ld a, 0xFF
        out (c), a
        out (c), a              ; CRC
        RESPONSE
busy\@: in a, (c)
        cp 0xFF
        jr nz, busy\@
        .endm

        ld a, 5
        out (0xFE), a
        ld bc, 0xFFFD
        ld a, 7
        out (c), a
        ld b, 0xBF
        ld a, 0x38
        out (c), a
        nextreg 0x7F, 0x42

        ld hl, 0xC000
fill:   ld (hl), l
        inc hl
        ld a, h
        cp 0xC2
        jr nz, fill

        ld bc, 0x00E7
        ld a, 0xFE
        out (c), a              ; select card 0
        ld c, 0xEB
        SEND 0x40, 0x00, 0x00, 0x00, 0x00, 0x95
        RESPONSE
        SEND 0x48, 0x00, 0x00, 0x01, 0xAA, 0x87
        RESPONSE
        ld b, 4
echo:   in a, (c)
        djnz echo
        SEND 0x77, 0x00, 0x00, 0x00, 0x00, 0x65
        RESPONSE
        SEND 0x69, 0x40, 0x00, 0x00, 0x00, 0x77
        RESPONSE
        WRITE_SECTOR 0x0A
        WRITE_SECTOR 0x09

        ld c, 0xE7
        ld a, 0xFF
        out (c), a              ; deselect
done:   jr done
