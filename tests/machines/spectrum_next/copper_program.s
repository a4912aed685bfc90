; Uploads a copper program and starts it in mode 3 (restart at line 0 of
; every frame), then idles. The copper sets the border's palette entry (ULA
; entry 16) to blue at display line 10 and red at line 40, and the fallback
; colour (NextREG 0x4A) to green at line 120 and back to 0xE3 at line 130.
; Speed comes from NextREG 0x07, set by the test. Runs at 0x8000.

        nextreg 0x61, 0x00      ; upload address 0
        nextreg 0x62, 0x00      ; copper stopped
        ld hl, 0x8000 + copper  ; assembled from origin 0, run at 0x8000
        ld b, copper_end - copper
upload:
        ld a, (hl)
        nextreg 0x60, a
        inc hl
        djnz upload
        nextreg 0x62, 0xC0      ; mode 3
idle:
        jr idle

copper:
        .byte 0x80, 10          ; WAIT line 10
        .byte 0x40, 16          ; MOVE 0x40 := 16
        .byte 0x41, 0x03        ; MOVE 0x41 := blue
        .byte 0x80, 40
        .byte 0x40, 16
        .byte 0x41, 0xE0        ; red
        .byte 0x80, 120
        .byte 0x4A, 0x1C        ; fallback green
        .byte 0x80, 130
        .byte 0x4A, 0xE3        ; fallback back
        .byte 0x81, 0xFF        ; WAIT line 511: never
copper_end:
