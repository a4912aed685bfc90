; Fills DivMMC RAM banks 4-15 by every path that reaches them and reads each
; bank back through another: config mode's ROM-RAM banks (16K banks 10-15 of
; the SRAM are DivMMC banks 4-15), the CPU under conmem, the CPU under
; mapram, and the zxnDMA through the DivMMC window. Runs at 0x8000 from
; config mode; results, one byte a bank, at 0x9000 (written in config mode,
; read under conmem), 0x9010 (CPU write, DMA read), 0x9020 (mapram write,
; config-mode read) and 0x9030 (DMA write, config-mode read); 0x9040 holds
; bank 3 as config mode sees it after the mapram writes.

        ; Config mode: 0x0000-0x3FFF is the 16K SRAM bank of NextREG 0x04.
        ld b, 10
cfg_w:  ld a, b
        nextreg 0x04, a
        sub 8
        add a, a
        add a, 0x40
        ld (0x0000), a          ; DivMMC bank 2 x (b - 8)
        inc a
        ld (0x2000), a          ; and the bank after it
        inc b
        ld a, b
        cp 16
        jr nz, cfg_w
        nextreg 0x03, 0x03      ; leave config mode

        ld hl, 0x9000           ; conmem reads
        ld b, 4
con_r:  ld a, b
        or 0x80
        out (0xE3), a
        ld a, (0x2000)
        ld (hl), a
        inc hl
        inc b
        ld a, b
        cp 16
        jr nz, con_r

        ld b, 4                 ; conmem writes
con_w:  ld a, b
        or 0x80
        out (0xE3), a
        sub 0x80 - 0x50
        ld (0x2001), a
        inc b
        ld a, b
        cp 16
        jr nz, con_w

        ld de, 0x9010           ; DMA reads
        ld b, 4
dma_r:  ld a, b
        or 0x80
        out (0xE3), a
        push bc
        ld hl, 0x2001
        ld bc, 1
        call dma_copy + 0x8000
        pop bc
        inc de
        inc b
        ld a, b
        cp 16
        jr nz, dma_r

        ld b, 3                 ; mapram writes; bank 3 is write-protected
map_w:  ld a, b
        or 0xC0
        out (0xE3), a
        sub 0xC0 - 0x60
        ld (0x2002), a
        inc b
        ld a, b
        cp 16
        jr nz, map_w

        ld hl, 0x9104           ; DMA writes from a table of 0x70 + bank
        ld b, 4
dma_t:  ld a, b
        add a, 0x70
        ld (hl), a
        inc hl
        inc b
        ld a, b
        cp 16
        jr nz, dma_t
        ld b, 4
dma_w:  ld a, b
        or 0x80
        out (0xE3), a
        push bc
        ld h, 0x91
        ld l, b
        ld de, 0x2003
        ld bc, 1
        call dma_copy + 0x8000
        pop bc
        inc b
        ld a, b
        cp 16
        jr nz, dma_w

        xor a
        out (0xE3), a           ; DivMMC memory out (mapram stays set)
        nextreg 0x03, 0x07      ; back to config mode
        ld hl, 0x9020
        ld de, 0x9030
        ld b, 10
cfg_r:  ld a, b
        nextreg 0x04, a
        ld a, (0x0002)
        ld (hl), a
        inc hl
        ld a, (0x2002)
        ld (hl), a
        inc hl
        ld a, (0x0003)
        ld (de), a
        inc de
        ld a, (0x2003)
        ld (de), a
        inc de
        inc b
        ld a, b
        cp 16
        jr nz, cfg_r
        nextreg 0x04, 9
        ld a, (0x2002)
        ld (0x9040), a
done:   jr done

; One memory-to-memory block from HL to DE, BC bytes, moved before the
; next instruction.
dma_copy:
        ld a, 0xC3              ; reset
        out (0x6B), a
        ld a, 0x7D              ; WR0: A to B, A's address and the length follow
        out (0x6B), a
        ld a, l
        out (0x6B), a
        ld a, h
        out (0x6B), a
        ld a, c
        out (0x6B), a
        ld a, b
        out (0x6B), a
        ld a, 0x14              ; WR1: A is memory, incrementing
        out (0x6B), a
        ld a, 0x10              ; WR2: B is memory, incrementing
        out (0x6B), a
        ld a, 0xAD              ; WR4: continuous, B's address follows
        out (0x6B), a
        ld a, e
        out (0x6B), a
        ld a, d
        out (0x6B), a
        ld a, 0x82              ; WR5
        out (0x6B), a
        ld a, 0xCF              ; LOAD
        out (0x6B), a
        ld a, 0x87              ; ENABLE
        out (0x6B), a
        ret
