; Loads the header (flag 0, 17 bytes), then the data block it describes (its
; length at 11, its address at 13) through LD-BYTES, keeping each carry as
; 0xff or 0 at `carries`, and goes to `done`. The test that assembles it
; places it and defines `header`, `carries` and `done`.

        ld ix,header
        ld de,17
        xor a
        scf
        call 0x0556
        sbc a,a
        ld (carries),a
        ld ix,(header+13)
        ld de,(header+11)
        ld a,0xff
        scf
        call 0x0556
        sbc a,a
        ld (carries+1),a
        jp done
