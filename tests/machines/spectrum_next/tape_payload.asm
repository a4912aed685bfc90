; The program the tape test loads: some code and a table of every byte value.
        org 0xC000
start:  ld hl, table
        ld de, 0x4000
        ld bc, 256
        ldir
        ret
table:
value   defl 0
        rept 256
        defb value
value   defl value + 1
        endm
