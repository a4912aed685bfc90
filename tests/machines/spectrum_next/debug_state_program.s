; Leaves the Next in a known state for the debug state tests: border 5,
; AY register 7 of chip 0 set to 0x38, NextREG 0x7F set to 0x42, and the SD
; card in slot 0 initialised (CMD0, CMD8, CMD55 + ACMD41) with sectors 10
; and 9 written by CMD24, each holding the bytes 0x00-0xFF twice. Runs at
; 0x8000 with relative jumps only and ends in a loop on its last instruction.

        .include "machines/spectrum_next/sd_spi.inc"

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

        SELECT_AND_INIT
        WRITE_SECTOR 0xC000, 0x0A
        WRITE_SECTOR 0xC000, 0x09

        ld c, 0xE7
        ld a, 0xFF
        out (c), a              ; deselect
done:   jr done
