; .nex files of format V1.3 with each kind of loading screen, written by
; sjasmplus (sjasmplus --nologo savenex.asm). Each program copies the byte at
; 0xC000 (entry bank 0) to `result` and its own mark to result+1.

        DEVICE ZXSPECTRUMNEXT

; Screens and copper code hold 0xA5, which no bank byte below is.
        MMU 7 n, 10             ; bank 5: ULA, LoRes and Timex screens
        ORG 0xE000
        DS 0x4000, 0xA5
        MMU 7 n, 18             ; banks 9-13: Layer 2 screens
        ORG 0xE000
        DS 0x14000, 0xA5
        MMU 7 n, 30             ; page 30: copper code
        ORG 0xE000
        DS 0x800, 0xA5

        MMU 6 7, 0              ; bank 0 at 0xC000
        ORG 0xC000
        DB 0xB0

        MMU 4 5, 4              ; bank 2 at 0x8000
        ORG 0x8000
start:  ld a,(0xC000)
        ld (result),a
        ld a,(mark)
        ld (result+1),a
        di
spin:   jr spin
mark:   DB 0
result: DW 0

        MACRO NEX_BANKS
        SAVENEX BANK 2, 0
        SAVENEX CLOSE
        ENDM

        ORG mark : DB 1
        SAVENEX OPEN "none.nex", start, 0xBFF0, 0, 3
        NEX_BANKS

        ORG mark : DB 2
        SAVENEX OPEN "layer2.nex", start, 0xBFF0, 0, 3
        SAVENEX PALETTE DEFAULT
        SAVENEX SCREEN L2
        NEX_BANKS

        ORG mark : DB 3
        SAVENEX OPEN "lores.nex", start, 0xBFF0, 0, 3
        SAVENEX PALETTE DEFAULT
        SAVENEX SCREEN LR
        NEX_BANKS

        ORG mark : DB 4
        SAVENEX OPEN "ula.nex", start, 0xBFF0, 0, 3
        SAVENEX SCREEN SCR
        NEX_BANKS

        ORG mark : DB 5
        SAVENEX OPEN "tiles.nex", start, 0xBFF0, 0, 3
        SAVENEX PALETTE DEFAULT
        SAVENEX SCREEN TILE 0x81, 0, 0, 0
        NEX_BANKS

        ORG mark : DB 6
        SAVENEX OPEN "copper.nex", start, 0xBFF0, 0, 3
        SAVENEX COPPER 30, 0
        NEX_BANKS

        ORG mark : DB 7
        SAVENEX OPEN "layer2_copper.nex", start, 0xBFF0, 0, 3
        SAVENEX SCREEN L2
        SAVENEX COPPER 30, 0
        NEX_BANKS

        ORG mark : DB 8
        SAVENEX OPEN "layer2_320.nex", start, 0xBFF0, 0, 3
        SAVENEX PALETTE DEFAULT
        SAVENEX SCREEN L2_320
        NEX_BANKS
