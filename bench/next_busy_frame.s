; The busy-frame benchmark's program, linked at 0x8000:
;   z80-unknown-coff-as -march=z80n -o b.o next_busy_frame.s
;   z80-unknown-coff-ld -Ttext=0x8000 -o b.elf b.o
;   z80-unknown-coff-objcopy -O binary b.elf b.bin
; Turns on Layer 2, the tilemap and 64 sprites over the ULA, uploads a
; copper program that changes the fallback colour every 12 lines (mode 3),
; then keeps writing the screen and computing.
        ld sp,0xF000
        nextreg 0x69,0x80       ; Layer 2 shown
        nextreg 0x6B,0x81       ; tilemap, 40 columns, over the ULA
        nextreg 0x15,0x01       ; sprites shown, order S L U

        ld bc,0x303B            ; sprite 0, pattern 0
        xor a
        out (c),a
        ld bc,0x005B            ; pattern 0: a 16 x 16 block with a hole
        ld e,0
pattern:
        ld a,e
        and 0x0F
        out (c),a
        dec e
        jr nz,pattern
        ld bc,0x0057            ; 64 sprites along a diagonal
        ld d,0
        ld e,64
sprite: ld a,d
        out (c),a               ; X
        out (c),a               ; Y
        xor a
        out (c),a
        ld a,0x80
        out (c),a               ; visible, pattern 0
        ld a,d
        add a,3
        ld d,a
        dec e
        jr nz,sprite

        nextreg 0x61,0x00       ; copper: WAIT n, MOVE 0x4A := n for n = 0, 12 ... 180
        nextreg 0x62,0x00
        xor a
copper: nextreg 0x60,0x80
        nextreg 0x60,a
        nextreg 0x60,0x4A
        nextreg 0x60,a
        add a,12
        cp 192
        jr c,copper
        nextreg 0x60,0x81       ; WAIT line 511: the end
        nextreg 0x60,0xFF
        nextreg 0x62,0xC0       ; mode 3

loop:   ld hl,0x4000
        ld de,0x4001
        ld bc,0x0040
        ld (hl),a
        ldir                    ; screen writes bring the picture up to the beam
        ld b,32
work:   add a,b
        rlca
        xor 0x5A
        djnz work
        jr loop
