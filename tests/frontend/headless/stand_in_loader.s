; A stand-in for the Next's loader ROM (tbblue_loader.rom), assembled from
; 0x0000: with interrupts off it stays on one instruction, as a booted
; system waiting in its menu does, so the program counter is the same at
; the end of every frame.

        di
idle:   jr idle
