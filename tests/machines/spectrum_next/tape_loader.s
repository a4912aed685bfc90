; Loads the two blocks of a TAP tape (a 19-byte header block, then the data
; block it announces) by timing the EAR edges on port 0xFE: 64 pilot pulses
; in a row, the short sync pulses, then bits of two half-pulses each, a 0
; about half as long as a 1. Flag, bytes and checksum go to 0x9000 on; 0x8FFF
; counts the blocks loaded. Runs at 0x8000 at 3.5 MHz, hence 0x8000 + label.

        di
        xor a
        ld (0x8FFF), a
        ld e, a                 ; last EAR level (bit 6)
        ld hl, 0x9000
        ld bc, 19
        call 0x8000 + load_block
        ld a, 1
        ld (0x8FFF), a
        ld bc, (0x900C)         ; the header's data length
        inc bc
        inc bc                  ; with flag and checksum
        call 0x8000 + load_block
        ld a, 2
        ld (0x8FFF), a
done:   jr done

; Loads BC bytes to HL after a pilot tone and the sync pulses.
load_block:
        push bc
find_pilot:
        ld b, 64
pilot_pulse:
        call 0x8000 + edge
        ld a, d
        cp 30
        jr c, find_pilot
        cp 56
        jr nc, find_pilot
        djnz pilot_pulse
find_sync:
        call 0x8000 + edge
        ld a, d
        cp 24
        jr nc, find_sync
        call 0x8000 + edge      ; second sync pulse
        pop bc
next_byte:
        push bc
        ld c, 1                 ; marker bit: the byte is complete when it leaves
next_bit:
        call 0x8000 + edge
        ld b, d
        call 0x8000 + edge
        ld a, d
        add a, b
        cp 46                   ; carry: a 0 bit
        ccf
        rl c
        jr nc, next_bit
        ld (hl), c
        inc hl
        pop bc
        dec bc
        ld a, b
        or c
        jr nz, next_byte
        ret

; Waits for the EAR level to change; D counts the loop's passes (52 T-states
; each without contention), E keeps the new level.
edge:   ld d, 0
edge_loop:
        inc d
        ld a, 0x7F
        in a, (0xFE)
        and 0x40
        cp e
        jr z, edge_loop
        ld e, a
        ret
