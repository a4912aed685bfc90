; A 16 KB stand-in for a Spectrum ROM, told apart by its first two bytes
; (F3 SECOND). With PRINTS set it serves the calls of legacy_rom_print.s as
; 48 BASIC does: CHAN-OPEN at 0x1601 sets the print position to the top of
; the screen and RST 0x10 stores each character's code there, one byte after
; another. Without it both calls return at once. The frame interrupt returns.

pos     equ 0x5CF0              ; print position, 0 until a channel is open

        org 0
        defb 0xF3, SECOND

        org 0x10
        if PRINTS
        jp print
        else
        ret
        endif

        org 0x38
        ei
        ret

print:  push hl
        ld hl, (pos)
        ld (hl), a
        inc hl
        ld (pos), hl
        pop hl
        ret

        org 0x1601
        if PRINTS
        push hl
        ld hl, 0x4000
        ld (pos), hl
        pop hl
        endif
        ret

        org 0x3FFF
        defb 0
