; Initialises the SD card in slot 0 through ports 0xE7 and 0xEB (CMD0,
; CMD8, CMD55 + ACMD41), reads sectors 0 and 2048 with CMD17, writes the
; 512 bytes at 0xC000 to sector 4000 with CMD24 and reads that sector back.
; Runs at 0x8000 with relative jumps only. Results:
;   0x9000  R1 of CMD0, CMD8, ACMD41, the three CMD17, CMD24; data response
;   0x9008  the four bytes CMD8 echoes
;   0xA000  sector 0, 0xA200 sector 2048, 0xA400 sector 4000 after the write

        .include "machines/spectrum_next/sd_spi.inc"

        ; A data block after its 0xFE token: 512 bytes to `dest`, CRC dropped.
        .macro BLOCK dest
token\@: in a, (c)
        cp 0xFE
        jr nz, token\@
        ld hl, \dest
        ld b, 0
        inir
        inir
        in a, (c)
        in a, (c)
        .endm

        .macro READ_SECTOR s3, s2, s1, s0, r1, dest
        SEND 0x51, \s3, \s2, \s1, \s0, 0xFF
        RESPONSE \r1
        BLOCK \dest
        .endm

        ld bc, 0x00E7
        ld a, 0xFE
        out (c), a              ; select card 0
        ld c, 0xEB

        SEND 0x40, 0x00, 0x00, 0x00, 0x00, 0x95
        RESPONSE 0x9000
        SEND 0x48, 0x00, 0x00, 0x01, 0xAA, 0x87
        RESPONSE 0x9001
        ld hl, 0x9008
        ld b, 4
        inir
        ld b, 0
        SEND 0x77, 0x00, 0x00, 0x00, 0x00, 0x65
        RESPONSE 0x9007         ; CMD55, overwritten by the data response
        SEND 0x69, 0x40, 0x00, 0x00, 0x00, 0x77
        RESPONSE 0x9002

        READ_SECTOR 0x00, 0x00, 0x00, 0x00, 0x9003, 0xA000
        READ_SECTOR 0x00, 0x00, 0x08, 0x00, 0x9004, 0xA200

        SEND 0x58, 0x00, 0x00, 0x0F, 0xA0, 0xFF
        RESPONSE 0x9006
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
        RESPONSE 0x9007
busy:   in a, (c)
        cp 0xFF
        jr nz, busy

        READ_SECTOR 0x00, 0x00, 0x0F, 0xA0, 0x9005, 0xA400

        ld c, 0xE7
        ld a, 0xFF
        out (c), a              ; deselect
done:   jr done
