; A program that loads its next part itself, with the edge-timing LD-BYTES
; it carries (tape_edge_loader.s, appended by the test that assembles it):
; the data block for `code` of `length` bytes; its carry is kept as 0xff or
; 0 at `carry`, then it waits at `done`.

        di
        ld ix,code
        ld de,length
        ld a,0xff
        scf
        call ld_bytes
        sbc a,a
        ld (carry),a
done:   jr done
