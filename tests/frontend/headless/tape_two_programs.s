; Loads two programs, each a header and the data block it describes (its
; length at 11, its address at 13), through LD-BYTES, spending `gap` frames
; between them with interrupts off and no port read; keeps the four carries
; as 0xff or 0 from `carries` on and goes to `done`. The test that assembles
; it places it and defines `gap`, `carries` (and 2 bytes after the four) and
; `headers` (room for two).

carry_at equ carries+4

        ld hl,carries
        ld (carry_at),hl
        ld ix,headers
        call program
        ld de,gap
wait:   ld bc,2688      ; 2688 passes of 26 T: one 48K frame
pass:   dec bc
        ld a,b
        or c
        jr nz,pass
        dec de
        ld a,d
        or e
        jr nz,wait
        ld ix,headers+17
        call program
        jp done

; The header at IX, then its data block.
program:
        ld de,17
        xor a
        scf
        call 0x0556
        sbc a,a
        call keep
        ld e,(ix-6)     ; IX has passed the header's 17 bytes
        ld d,(ix-5)
        ld l,(ix-4)
        ld h,(ix-3)
        push hl
        pop ix
        ld a,0xff
        scf
        call 0x0556
        sbc a,a
keep:   ld hl,(carry_at)
        ld (hl),a
        inc hl
        ld (carry_at),hl
        ret
