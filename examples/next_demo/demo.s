; A small Next program for `make run`: a Layer 2 picture (the 48 KB of
; banks 8 to 10 that the .nex carries), four hardware sprites, a copper
; split that scrolls the picture's lower part sideways, and a tone on the
; AY's channel A. Linked at 0x8000 (bank 2).

        .text
start:
        di
        ld sp, 0xBFF0
        nextreg 0x07, 0             ; 3.5 MHz

; Palettes: the identity for Layer 2 and the sprites (index = RRRGGGBB)
        nextreg 0x43, 0x10
        call identity_palette
        nextreg 0x43, 0x20
        call identity_palette

; Layer 2 from bank 8, shown
        nextreg 0x12, 8
        ld bc, 0x123B
        ld a, 0x02
        out (c), a

; Sprite pattern 0: a white frame around red, 16 x 16 bytes
        ld bc, 0x303B
        xor a
        out (c), a
        ld bc, 0x005B
        ld d, 0
pattern_row:
        ld e, 0
pattern_column:
        ld a, d
        or a
        jr z, frame
        cp 15
        jr z, frame
        ld a, e
        or a
        jr z, frame
        cp 15
        jr z, frame
        ld a, 0xE0
        jr put
frame:  ld a, 0xFF
put:    out (c), a
        inc e
        ld a, e
        cp 16
        jr nz, pattern_column
        inc d
        ld a, d
        cp 16
        jr nz, pattern_row

; Four sprites showing pattern 0
        ld bc, 0x303B
        xor a
        out (c), a
        ld hl, sprites
        ld b, sprites_end - sprites
        ld c, 0x57
        otir
        nextreg 0x15, 0x01          ; sprites visible

; Copper: scroll 0 from the top, 48 pixels from line 128, every frame
        nextreg 0x61, 0
        nextreg 0x62, 0
        ld hl, copper
        ld b, copper_end - copper
copper_upload:
        ld a, (hl)
        nextreg 0x60, a
        inc hl
        djnz copper_upload
        nextreg 0x62, 0xC0

; AY channel A: a tone of about 430 Hz at full volume
        ld hl, ay_registers
        ld e, (ay_registers_end - ay_registers) / 2
ay_write:
        ld bc, 0xFFFD
        ld a, (hl)
        out (c), a
        inc hl
        ld b, 0xBF
        ld a, (hl)
        out (c), a
        inc hl
        dec e
        jr nz, ay_write

idle:   jr idle

identity_palette:
        nextreg 0x40, 0
        xor a
1:      nextreg 0x41, a
        inc a
        jr nz, 1b
        ret

; X, Y, palette offset and flags, visible + pattern 0
sprites:
        .byte 64, 64, 0, 0x80
        .byte 112, 96, 0, 0x80
        .byte 160, 128, 0, 0x80
        .byte 208, 160, 0, 0x80
sprites_end:

copper:
        .byte 0x16, 0x00            ; MOVE Layer 2 X scroll, 0
        .byte 0x80, 0x80            ; WAIT line 128
        .byte 0x16, 0x30            ; MOVE Layer 2 X scroll, 48
        .byte 0xFF, 0xFF            ; HALT
copper_end:

ay_registers:
        .byte 0, 0xFE               ; tone period A, fine
        .byte 1, 0x00               ; tone period A, coarse
        .byte 7, 0x3E               ; mixer: tone on channel A only
        .byte 8, 0x0F               ; volume A
ay_registers_end:
