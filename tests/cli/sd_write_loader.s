; A stand-in for the Next's loader ROM (tbblue_loader.rom), from 0x0000: it
; initialises the card in slot 0 through ports 0xE7 and 0xEB (CMD0, CMD8,
; CMD55 + ACMD41), writes its own first 512 bytes to sector 100 with CMD24,
; deselects the card and idles. Relative jumps only; no RAM is touched.

        .include "machines/spectrum_next/sd_spi.inc"

        .text
        di
        SELECT_AND_INIT
        WRITE_SECTOR 0x0000, 0x64

        ld c, 0xE7
        ld a, 0xFF
        out (c), a              ; deselect
idle:   jr idle
