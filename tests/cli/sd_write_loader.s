; A stand-in for the Next's loader ROM (tbblue_loader.rom), from 0x0000: it
; initialises the card in slot 0 through ports 0xE7 and 0xEB (CMD0, CMD8,
; CMD55 + ACMD41), writes its own first 512 bytes to sector 100 with CMD24,
; deselects the card and idles. Relative jumps only; no RAM is touched.

        .macro SEND b0, b1, b2, b3, b4, b5
        ld a, \b0
        out (c), a
        ld a, \b1
        out (c), a
        ld a, \b2
        out (c), a
        ld a, \b3
        out (c), a
        ld a, \b4
        out (c), a
        ld a, \b5
        out (c), a
        .endm

        ; Clocks until the card answers with a byte other than 0xFF.
        .macro RESPONSE
wait\@: in a, (c)
        cp 0xFF
        jr z, wait\@
        .endm

        .text
        di
        ld bc, 0x00E7
        ld a, 0xFE
        out (c), a              ; select card 0
        ld c, 0xEB

        SEND 0x40, 0x00, 0x00, 0x00, 0x00, 0x95
        RESPONSE
        SEND 0x48, 0x00, 0x00, 0x01, 0xAA, 0x87
        RESPONSE
        in a, (c)
        in a, (c)
        in a, (c)
        in a, (c)               ; the four bytes CMD8 echoes
        SEND 0x77, 0x00, 0x00, 0x00, 0x00, 0x65
        RESPONSE
        SEND 0x69, 0x40, 0x00, 0x00, 0x00, 0x77
        RESPONSE

        SEND 0x58, 0x00, 0x00, 0x00, 0x64, 0xFF
        RESPONSE
        ld a, 0xFF
        out (c), a
        ld a, 0xFE
        out (c), a              ; data token
        ld hl, 0x0000
        ld b, 0
        otir
        otir
        ld a, 0xFF
        out (c), a
        out (c), a              ; CRC
        RESPONSE                ; data response
busy:   in a, (c)
        cp 0xFF
        jr nz, busy

        ld c, 0xE7
        ld a, 0xFF
        out (c), a              ; deselect
idle:   jr idle
