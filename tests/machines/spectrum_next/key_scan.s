; Reads the keyboard as a terminal program does with interrupts off: it scans
; the eight half-rows over and over, from A15 low (SPACE, SYMBOL SHIFT, M, N,
; B) to A8 low (CAPS SHIFT, Z, X, C, V), and a key counts once, in the scan
; where it is down after being up in the scan before. Only the first such key
; of a scan is taken, shifted by the shift keys held in the scan before; a
; shift key taken that way gives nothing. Each key taken is logged from
; 0x9000 as two bytes: half-row index x 8 + column + 1, then the shifts held
; (bit 0 CAPS SHIFT, bit 1 SYMBOL SHIFT). The rows of the scan before are at
; 0x9100, those of the scan at 0x9108 (1 = down); both start at 0.

        di
        ld ix, 0x9000
scan:   ld iy, 0x9100
        ld b, 0x7F              ; the half-row the high byte selects
        ld d, 0                 ; its index
        ld e, 0                 ; the key taken in this scan, 0: none
row:    ld a, (iy+8)
        ld (iy+0), a
        ld c, 0xFE
        in a, (c)
        cpl
        and 0x1F
        ld (iy+8), a
        ld h, a
        ld a, (iy+0)
        cpl
        and h                   ; down now, up in the scan before
        jr z, next
        ld l, a
        ld a, e
        or a
        jr nz, next
        ld a, d
        add a, a
        add a, a
        add a, a
        inc a
column: srl l
        jr c, found
        inc a
        jr column
found:  ld e, a
next:   inc iy
        inc d
        rrc b
        jr c, row
        ld a, e
        or a
        jr z, scan
        cp 2                    ; SYMBOL SHIFT
        jr z, scan
        cp 57                   ; CAPS SHIFT
        jr z, scan
        ld (ix+0), a
        ld a, (0x9107)
        and 0x01
        ld c, a
        ld a, (0x9100)
        and 0x02
        or c
        ld (ix+1), a
        inc ix
        inc ix
        jr scan
