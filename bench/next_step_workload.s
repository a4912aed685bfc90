; The Next step benchmark's workload, linked at 0x8000:
;   z80-unknown-coff-as -march=z80n -o w.o next_step_workload.s
;   z80-unknown-coff-ld -Ttext=0x8000 -o w.elf w.o
;   z80-unknown-coff-objcopy -O binary w.elf w.bin
; Loads, ALU, 16-bit arithmetic, stack traffic, calls, CB and indexed
; instructions, Z80N multiply and adds, and a block copy into the screen.
        ld sp,0xF000
        ld ix,0xC000
loop:   ld hl,0x9000
        ld de,0xA000
        ld b,16
inner:  ld a,(hl)
        add a,0x11
        xor (hl)
        ld (de),a
        inc hl
        inc de
        rl a
        ld (ix+5),a
        add a,(ix+5)
        push hl
        call sub
        pop hl
        djnz inner
        ld bc,32
        ld hl,0x9000
        ld de,0x4800
        ldir
        ld d,7
        ld e,9
        mul d,e
        add hl,a
        jp loop
sub:    ld c,a
        srl c
        ret
