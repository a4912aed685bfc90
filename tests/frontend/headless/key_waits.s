; Programs that wait for a key with interrupts on, started at `tight` or at
; `halting`: a tight loop reading the keyboard, or a loop of HALTs while the
; interrupt handler of the ROM below scans the keyboard's eight rows, as
; the 48K ROM's editor waits.

tight:  ei
read:   xor a
        in a,(0xfe)
        cpl
        and 0x1f
        jr z,read
        jr tight

halting:
        ei
        halt
        jr halting
