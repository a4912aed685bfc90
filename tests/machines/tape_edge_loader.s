; An LD-BYTES timing the tape's edges through EAR: each pass of the edge
; loop takes 50 T-states (more under contention), so a pilot pulse (2168 T)
; lasts about 43 passes, a sync pulse (667 and 735 T) about 14, and a bit's
; two pulses about 34 (855 T each, a 0) or 68 (1710 T each, a 1). The test
; that assembles it places it: at 0x0556 in a stand-in 48K ROM, whose code
; from 0 it prepends, or in a program of its own.

LONG    equ 26          ; passes: a pulse at least this long is pilot
ONE     equ 47          ; passes: a bit at least this long is a 1

; A = flag, IX = address, DE = length, carry set (this one only loads).
; Returns carry set when the block's flag, length and checksum match.
ld_bytes:
        inc d           ; entry bytes of the 48K ROM, which the trap looks for
        ex af,af'       ; the flag waits in A'
        dec d
        di
        ld a,0x7f
        in a,(0xfe)
        and 0x40
        ld c,a          ; C: the EAR level last seen

; 256 pilot pulses in a row; a short pulse or a silence starts the count again.
pilot_again:
        ld h,0
pilot:  ld b,0
        call edge
        jr nc,pilot_again
        ld a,b
        cp LONG
        jr c,pilot_again
        dec h
        jr nz,pilot

; The first short pulse is the first sync pulse; the second must be short too.
sync:   ld b,0
        call edge
        jr nc,pilot_again
        ld a,b
        cp LONG
        jr nc,sync
        ld b,0
        call edge
        jr nc,fail
        ld a,b
        cp LONG
        jr nc,fail

        ex af,af'
        ld h,a          ; the checksum starts at the flag, so the flag byte
        call read_byte  ; read clears it when it matches
        jr nc,fail
        ld a,h
        and a
        jr nz,fail
        ld h,l          ; H: checksum of the bytes read

bytes:  ld a,d
        or e
        jr z,last
        call read_byte
        jr nc,fail
        ld (ix+0),l
        inc ix
        dec de
        jr bytes

last:   call read_byte  ; the checksum byte
        jr nc,fail
        ld a,h
        and a
        jr nz,fail
        scf
        ret
fail:   and a
        ret

; One byte, MSB first, into L and XORed into H; carry clear on a silence.
read_byte:
        ld l,1          ; marker bit, shifted out after the eighth bit
read_bit:
        ld b,0
        call edge
        ret nc
        call edge
        ret nc
        ld a,b
        cp ONE
        ccf
        rl l
        jr nc,read_bit
        ld a,h
        xor l
        ld h,a
        scf
        ret

; Waits for the EAR level to change, counting passes in B. Carry set at the
; edge (C takes the new level), clear when B runs out first.
edge:   and a
edge_wait:
        inc b
        ret z
        ld a,0x7f
        in a,(0xfe)
        xor c
        and 0x40
        jr z,edge_wait
        xor c
        ld c,a
        scf
        ret
