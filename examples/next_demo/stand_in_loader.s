; A stand-in for the Next's 8 KB loader ROM (tbblue_loader.rom), from
; 0x0000: it only idles, as a booted system waiting in its menu does.

        .text
        di
idle:   jr idle
